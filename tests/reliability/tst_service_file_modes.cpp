// The modes of what printer-service makes do not depend on the umask it was started
// with: cfg/, made again after it was deleted, stays listable by every desktop user's
// tool and its files readable (0755, 0644); the file log, which names queues, addresses
// and jobs, is root's alone (0600 in a 0700 log/).
#include "RunProgram.h"
#include "TestRoot.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>

namespace {

QString ModeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? QString::number(st.st_mode & 07777, 8)
                                                                   : QStringLiteral("missing");
}

}  // namespace

class TestServiceFileModes : public QObject
{
    Q_OBJECT

private slots:
    void modesWhateverTheUmask_data();
    void modesWhateverTheUmask();
};

void TestServiceFileModes::modesWhateverTheUmask_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 077") << 077;
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 0") << 0;
}

void TestServiceFileModes::modesWhateverTheUmask()
{
    QFETCH(int, mask);
    TestRoot root;
    QVERIFY(root.isValid());
    ProgramRunner service(builtProgram(QStringLiteral("printer-service")));
    QProcessEnvironment env = root.programEnvironment();
    env.remove(QStringLiteral("VARNIK_LOG"));
    service.setEnvironment(env);
    const mode_t oldMask = ::umask(mode_t(mask));  // inherited by the service
    const bool started = service.start({QStringLiteral("--log")});
    ::umask(oldMask);
    QVERIFY(started);
    const QString list = root.cfgDir() + QStringLiteral("printerlist.ini");
    const QString heartbeat = root.cfgDir() + QStringLiteral("service.hb");
    QVERIFY2(waitFor([&] { return QFile::exists(list) && QFile::exists(heartbeat); }, 10000), qPrintable(root.describeCfg()));

    // Deleted while the service runs: made again, with the same modes.
    QVERIFY(QDir(root.cfgDir()).removeRecursively());
    QVERIFY2(waitFor([&] { return QFile::exists(list) && QFile::exists(heartbeat); }, 15000, 100),
             qPrintable(root.describeCfg()));
    QCOMPARE(ModeOf(root.cfgDir()), QStringLiteral("755"));
    QCOMPARE(ModeOf(list), QStringLiteral("644"));
    QCOMPARE(ModeOf(heartbeat), QStringLiteral("644"));

    const QString logDir = root.root() + QStringLiteral("log");
    QCOMPARE(ModeOf(logDir), QStringLiteral("700"));
    const QStringList logs = QDir(logDir).entryList({QStringLiteral("log_srv_*.log")}, QDir::Files);
    QVERIFY(!logs.isEmpty());
    for (const QString& log : logs)
        QCOMPARE(ModeOf(logDir + QLatin1Char('/') + log), QStringLiteral("600"));
    QVERIFY(service.stop());
}

QTEST_GUILESS_MAIN(TestServiceFileModes)
#include "tst_service_file_modes.moc"
