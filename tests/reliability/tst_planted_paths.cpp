// Another local user (nobody) who could once write into an installation root, or who
// owns a directory there, plants links and files for the root-run service to follow.
// The service must refuse to start, say why on standard error, and leave everything of
// root's as it was; while it runs, a directory taken over later is not written through.
// printer-tool applies the same rule to its own per-user directories.
#include "RunProgram.h"
#include "TestRoot.h"
#include "WaitFor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user that AsNobody switches to with setpriv; chown and lchown with this value give paths to
// that same user, as both owner and group.
constexpr uid_t kNobody = 65534;
// The content of the root-only file that planted links point at; StateOf reads it through those
// links, so any write through a link changes the snapshot.
const QByteArray kSecret("root's own, not for anybody else\n");

// The POSIX calls below take char paths, so Qt paths are converted to the local file-name encoding
// here.
QByteArray Local(const QString& path)
{
    return QFile::encodeName(path);
}

// Runs a command as nobody, without a shell.
bool AsNobody(const QStringList& command)
{
    // setpriv sets the real and effective user and group to 65534 and drops supplementary groups,
    // so the command has only that user's rights. On failure, the command and its standard error
    // are logged before false is returned.
    const ProgramResult result =
        runProgram(QStringLiteral("setpriv"),
                   QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups"), QStringLiteral("--")}
                       + command);
    if (!result.ok())
        qWarning("as nobody %s: %s", qPrintable(command.join(QLatin1Char(' '))), result.err.constData());
    return result.ok();
}

// A snapshot that counts a file as touched when its content, permission bits, owner or nanosecond
// mtime differ.
struct FileState
{
    QByteArray content;
    mode_t mode = 0;
    uid_t uid = 0;
    qint64 mtimeNs = 0;
    bool operator==(const FileState& o) const
    {
        return content == o.content && mode == o.mode && uid == o.uid && mtimeNs == o.mtimeNs;
    }
};

FileState StateOf(const QString& path)
{
    FileState state;
    struct stat st;
    // lstat reports on a link itself rather than its target, while QFile below reads through the
    // link. A path that does not exist keeps every field at its default, so two snapshots of a
    // missing path compare equal.
    if (::lstat(Local(path).constData(), &st) != 0)
        return state;
    // Drops the file-type bits and keeps permissions with setuid, setgid and sticky, for example
    // 0100600 becomes 0600.
    state.mode = st.st_mode & 07777;
    state.uid = st.st_uid;
    // Nanoseconds in one number, for example 2 s and 5 ns give 2000000005.
    state.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        state.content = file.readAll();
    return state;
}

// A test root whose enclosing directory nobody may enter, a root-only secret beside it.
struct PlantingGround
{
    TestRoot root;
    QString base;    // the temporary directory holding root/ and the secret
    QString secret;  // root's file, mode 0600

    // The enclosing directory gets mode 0755 so the other user can reach the root below it. The
    // secret gets mode 0600 under the test's own uid, so that user can reach it only through
    // something run as root.
    PlantingGround()
    {
        // Appending ".." to the root path and canonicalizing gives the directory that holds it.
        // The secret is then created beside the root, not inside it.
        base = QFileInfo(root.root() + QStringLiteral("..")).canonicalFilePath() + QLatin1Char('/');
        ::chmod(Local(base).constData(), 0755);
        secret = base + QStringLiteral("secret");
        QFile file(secret);
        if (file.open(QIODevice::WriteOnly))
            file.write(kSecret);
        file.close();
        ::chmod(Local(secret).constData(), 0600);
    }
    // The relative part is appended as it is, so "cfg" names the root's cfg entry.
    QString rootPath(const QString& relative = QString()) const { return root.root() + relative; }
    // Mode 0777 lets the other user create entries in the root. closeRoot only takes that right
    // away again, and whatever was planted stays.
    void openRoot() const { ::chmod(Local(rootPath()).constData(), 0777); }
    void closeRoot() const { ::chmod(Local(rootPath()).constData(), 0755); }
};

// The name carries the starting second, so links made for the current second and the next five
// catch a service that starts within that window.
QString LogNameAt(const QDateTime& time)
{
    return QStringLiteral("log_srv") + time.toString(QStringLiteral("_yyyyMMdd_hhmmss_")) + QStringLiteral("0.log");
}

}  // namespace

class TestPlantedPaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void serviceRefusesPlantedRoot_data();
    void serviceRefusesPlantedRoot();
    void directoryTakenOverWhileRunning();
    void toolRefusesForeignDirectories_data();
    void toolRefusesForeignDirectories();
};

// Planting needs chown and setpriv, so without root or setpriv every test is skipped.
void TestPlantedPaths::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("planting as another user needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv (util-linux) is missing");
}

void TestPlantedPaths::serviceRefusesPlantedRoot_data()
{
    QTest::addColumn<QString>("attack");
    // An empty offender names the root itself: QDir::cleanPath drops the trailing slash from the
    // joined path.
    QTest::addColumn<QString>("offender");  // named in the refusal line, relative to the root
    QTest::newRow("list file linked to a root-only file") << "list link" << "cfg";
    QTest::newRow("root writable by another user") << "open root" << "";
    QTest::newRow("root owned by another user") << "foreign root" << "";
    QTest::newRow("log file a planted link") << "log link" << "log";
    QTest::newRow("lock directory linked to another root's") << "lock link" << "lock";
    QTest::newRow("lock file left by another user") << "foreign lock" << "lock";
    QTest::newRow("lock file of another user in a private lock directory") << "foreign lock file"
                                                                          << "lock/printer-service.lock";
}

void TestPlantedPaths::serviceRefusesPlantedRoot()
{
    QFETCH(QString, attack);
    QFETCH(QString, offender);
    PlantingGround ground;
    QVERIFY(ground.root.isValid());
    const QString root = ground.rootPath();
    QStringList args;

    // A service of another root, whose lock a planted link would borrow.
    TestRoot otherRoot;
    // This is built for every row but started only for the lock-link case. Elsewhere otherLock
    // stays empty and the checks at the end skip it.
    ProgramRunner other(builtProgram(QStringLiteral("printer-service")));
    QString otherLock;

    // The root must be open while the other user plants, because mkdir and ln in it need write
    // permission there.
    ground.openRoot();
    if (attack == QLatin1String("list link") || attack == QLatin1String("open root")
        || attack == QLatin1String("foreign root")) {
        // Three cases share this planting: cfg becomes the other user's, and the list file is a
        // link to the secret. They differ only in what happens to the root below.
        QVERIFY(AsNobody({QStringLiteral("mkdir"), root + QStringLiteral("cfg")}));
        QVERIFY(AsNobody({QStringLiteral("ln"), QStringLiteral("-s"), ground.secret,
                          root + QStringLiteral("cfg/printerlist.ini")}));
    } else if (attack == QLatin1String("log link")) {
        // The file log's names carry the second it starts: one link for each of the next few
        // (fewer than the files kept, which old ones would be pruned to).
        QVERIFY(AsNobody({QStringLiteral("mkdir"), root + QStringLiteral("log")}));
        const QDateTime now = QDateTime::currentDateTime();
        for (int s = 0; s < 6; ++s)
            QVERIFY(AsNobody({QStringLiteral("ln"), QStringLiteral("-s"), ground.secret,
                              root + QStringLiteral("log/") + LogNameAt(now.addSecs(s))}));
        // With --log the service opens its file log, which is where the planted links wait.
        args << QStringLiteral("--log");
    } else if (attack == QLatin1String("lock link")) {
        other.setEnvironment(otherRoot.programEnvironment());
        QVERIFY(other.start());
        otherLock = otherRoot.root() + QStringLiteral("lock/printer-service.lock");
        // The other service must hold its lock before the link is made, so the link points at a
        // live lock.
        QVERIFY(waitFor([&] { return QFileInfo::exists(otherLock); }, 10000));
        QVERIFY(AsNobody({QStringLiteral("ln"), QStringLiteral("-s"), otherRoot.root() + QStringLiteral("lock"),
                          root + QStringLiteral("lock")}));
    } else if (attack == QLatin1String("foreign lock")) {
        QVERIFY(AsNobody({QStringLiteral("mkdir"), root + QStringLiteral("lock")}));
        QVERIFY(AsNobody({QStringLiteral("touch"), root + QStringLiteral("lock/printer-service.lock")}));
    } else if (attack == QLatin1String("foreign lock file")) {
        // Left from a time when the directory was not private; the directory is root's now.
        QVERIFY(AsNobody({QStringLiteral("mkdir"), root + QStringLiteral("lock")}));
        QVERIFY(AsNobody({QStringLiteral("touch"), root + QStringLiteral("lock/printer-service.lock")}));
        // After the touch as nobody, the directory is made root's and private. Only the file
        // inside still belongs to the other user, so it is what the refusal must name.
        QCOMPARE(::chown(Local(root + QStringLiteral("lock")).constData(), 0, 0), 0);
        QCOMPARE(::chmod(Local(root + QStringLiteral("lock")).constData(), 0700), 0);
    }
    // "foreign root" hands the root to nobody with mode 0755. "open root" keeps mode 0777. Every
    // other case closes the root again, so the planted entry is the only fault.
    if (attack == QLatin1String("foreign root")) {
        QCOMPARE(::chown(Local(root).constData(), kNobody, kNobody), 0);
        QCOMPARE(::chmod(Local(root).constData(), 0755), 0);
    } else if (attack != QLatin1String("open root")) {
        ground.closeRoot();
    }
    // Snapshots are taken after planting and before the service starts, so only the service's own
    // effects count.
    const FileState secretBefore = StateOf(ground.secret);
    const FileState otherLockBefore = StateOf(otherLock);

    ProgramRunner service(builtProgram(QStringLiteral("printer-service")));
    QProcessEnvironment env = ground.root.programEnvironment();
    env.remove(QStringLiteral("JOURNAL_STREAM"));
    env.remove(QStringLiteral("VARNIK_LOG"));
    service.setEnvironment(env);
    QVERIFY(service.start(args));
    // A refused start must end within 10 s. stop() runs before any assertion, so a service that
    // did not end is not left running.
    const bool ended = service.waitForFinished(10000);
    const QString output = QString::fromLocal8Bit(service.readOutput());
    service.stop();

    QVERIFY2(ended, "the service ran in a root another user controls");
    QVERIFY2(!service.crashed() && service.exitCode() != 0,
             qPrintable(QStringLiteral("ended with %1 as if all were well: %2").arg(service.exitCode()).arg(output)));
    const QString offenderPath = QDir::cleanPath(root + offender);
    QVERIFY2(output.contains(QStringLiteral("refusing to start")) && output.contains(offenderPath),
             qPrintable(output));
    QVERIFY2(StateOf(ground.secret) == secretBefore, "root's file was touched");
    // No heartbeat file means the service wrote nothing into cfg before refusing.
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("cfg/service.hb")));
    if (!otherLock.isEmpty()) {
        QVERIFY(other.isRunning());
        QVERIFY(StateOf(otherLock) == otherLockBefore);
        QVERIFY(other.stop());
    }
}

// The service starts on a clean root and runs until its list file exists. Then cfg is handed to
// the other user, who swaps the list file for a link. The service must report the foreign
// directory, keep running, and leave the secret unchanged.
void TestPlantedPaths::directoryTakenOverWhileRunning()
{
    PlantingGround ground;
    QVERIFY(ground.root.isValid());
    const QString root = ground.rootPath();
    ProgramRunner service(builtProgram(QStringLiteral("printer-service")));
    QProcessEnvironment env = ground.root.programEnvironment();
    env.remove(QStringLiteral("JOURNAL_STREAM"));
    service.setEnvironment(env);
    QVERIFY(service.start());
    QVERIFY2(waitFor([&] { return QFileInfo::exists(root + QStringLiteral("cfg/printerlist.ini")); }, 10000),
             qPrintable(ground.root.describeCfg()));

    // cfg/ handed to nobody (a careless chown), who swaps the list file for a link.
    QCOMPARE(::chown(Local(root + QStringLiteral("cfg")).constData(), kNobody, kNobody), 0);
    QVERIFY(AsNobody({QStringLiteral("rm"), QStringLiteral("-f"), root + QStringLiteral("cfg/printerlist.ini")}));
    QVERIFY(AsNobody({QStringLiteral("ln"), QStringLiteral("-s"), ground.secret,
                      root + QStringLiteral("cfg/printerlist.ini")}));
    const FileState secretBefore = StateOf(ground.secret);
    QByteArray output;
    const bool reported = waitFor(
        [&] {
            // Output is appended on every poll, so the text is found even when it arrives split
            // across reads.
            output += service.readOutput();
            return output.contains("belongs to another user");
        },
        12000, 100);
    // Waiting only until the report could miss a write made through the link in a later cycle.
    QTest::qWait(6000);  // one more management cycle at least
    output += service.readOutput();
    // The secret check comes after this extra wait, so a write in any later cycle is also caught.
    QVERIFY(service.isRunning());
    QVERIFY2(reported, output.constData());
    QVERIFY2(StateOf(ground.secret) == secretBefore, "root's file was touched through the link");
    QVERIFY(service.stop());
}

void TestPlantedPaths::toolRefusesForeignDirectories_data()
{
    QTest::addColumn<QString>("attack");
    QTest::newRow("runtime directory a link to another user's") << "runtime link";
    QTest::newRow("log directory of another user") << "foreign log";
}

// printer-tool is pointed at per-user directories under a temporary home. One of them is planted
// as the other user's: a link to that user's directory, or a log directory that user owns.
void TestPlantedPaths::toolRefusesForeignDirectories()
{
    QFETCH(QString, attack);
    PlantingGround ground;
    QVERIFY(ground.root.isValid());
    QTemporaryDir home;
    QVERIFY(home.isValid());
    ::chmod(Local(home.path()).constData(), 0755);
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    const QString state = home.filePath(QStringLiteral("state"));
    const QString elsewhere = home.filePath(QStringLiteral("nobodys"));
    QVERIFY(QDir().mkpath(runtime) && QDir().mkpath(state));
    QCOMPARE(::chmod(Local(runtime).constData(), 0700), 0);
    // This only checks that switching users works before the case is built.
    QVERIFY(AsNobody({QStringLiteral("true")}));
    QVERIFY(QDir().mkpath(elsewhere));
    QCOMPARE(::chown(Local(elsewhere).constData(), kNobody, kNobody), 0);
    QStringList args;
    QString offender;
    if (attack == QLatin1String("runtime link")) {
        offender = runtime + QStringLiteral("/varnik-printer-r260");
        QVERIFY(QFile::link(elsewhere, offender));
        // lchown changes the owner of the link itself, not its target.
        QCOMPARE(::lchown(Local(offender).constData(), kNobody, kNobody), 0);
    } else {
        offender = state + QStringLiteral("/varnik-printer-r260");
        QVERIFY(QDir().mkpath(offender));
        QCOMPARE(::chown(Local(offender).constData(), kNobody, kNobody), 0);
        args << QStringLiteral("--log");
    }

    ProgramRunner tool(builtProgram(QStringLiteral("printer-tool")));
    QProcessEnvironment env = ground.root.programEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_STATE_HOME"), state);
    // The offscreen platform lets the tool's Qt GUI parts start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("JOURNAL_STREAM"));
    env.remove(QStringLiteral("VARNIK_LOG"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    tool.setEnvironment(env);
    QVERIFY(tool.start(args));
    const bool ended = tool.waitForFinished(10000);
    const QString output = QString::fromLocal8Bit(tool.readOutput());
    tool.stop();
    QVERIFY2(ended, "the tool ran with a directory another user controls");
    QVERIFY2(!tool.crashed() && tool.exitCode() != 0, qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("refusing to start")) && output.contains(offender), qPrintable(output));
    // For the link case the target is checked, because that is where writes through the link would
    // land. The filter counts hidden and system entries too, so any file written makes the check
    // fail.
    const QString nobodys = attack == QLatin1String("runtime link") ? elsewhere : offender;
    QVERIFY2(QDir(nobodys).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             "the tool wrote into another user's directory");
}

// Runs the test class under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestPlantedPaths)
#include "tst_planted_paths.moc"
