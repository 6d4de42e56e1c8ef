// Builds the .deb with cpack from this build tree, installs it with dpkg into a
// scratch root of its own (own dpkg database, maintainer scripts run against
// that root through DPKG_ROOT), and checks the installed layout, the menu and
// auto-start entries, the systemd unit, the package fields, and what the
// maintainer scripts do on installation, removal and purge. A second install
// goes through "cmake --install" into a DESTDIR.

#include "RunProgram.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Package name as dpkg and dpkg-query know it; packageFields also requires the built .deb to
// declare exactly this name.
const QString kPackage = QStringLiteral("varnik-printer-r260");
// File name of the systemd unit, looked up in the scratch root's system unit directories and in
// its enablement and masking links.
const QString kUnit = QStringLiteral("printer-service.service");

// Outcome of one external program run; when the program cannot start, exitCode stays -1, finished
// stays false and err holds the reason.
struct RunResult
{
    int exitCode = -1;
    bool finished = false;
    QString out;
    QString err;
    // Text for failure messages: the exit code, then both output streams.
    QString describe() const
    {
        return QStringLiteral("exit %1\n--- stdout\n%2\n--- stderr\n%3").arg(exitCode).arg(out, err);
    }
};

// Runs program through runProgram and turns its byte output into UTF-8 text; the default timeout
// of 180000 ms gives three minutes, room for cpack and dpkg.
RunResult run(const QString& program, const QStringList& args,
              const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
              int timeoutMs = 180000)
{
    const ProgramResult p = runProgram(program, args, timeoutMs, env);
    RunResult r;
    // A program that never started keeps finished false, so ok() rejects it.
    if (!p.started) {
        r.err = QStringLiteral("cannot start %1").arg(program);
        return r;
    }
    r.finished = p.finished;
    r.exitCode = p.exitCode;
    r.out = QString::fromUtf8(p.out);
    r.err = QString::fromUtf8(p.err);
    return r;
}

// Success needs both: the run finished within its timeout and returned exit code 0.
bool ok(const RunResult& r) { return r.finished && r.exitCode == 0; }

// Mode bits including the sticky bit, which QFileInfo does not report;
// -1 when the path does not exist. Links are not followed.
int modeOf(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Masks off the file-type bits and keeps permission, setuid, setgid and sticky bits, e.g. a
    // regular file with mode 0100755 gives 0755.
    return int(st.st_mode & 07777);
}

// True only for a symbolic link whose target, as QFileInfo resolves it, equals target;
// removeAndPurge uses it for the masking link to /dev/null.
bool isSymlinkTo(const QString& path, const QString& target)
{
    const QFileInfo fi(path);
    return fi.isSymLink() && fi.symLinkTarget() == target;
}

// "Key=value" lines of one section of an INI-style file (desktop entry, unit);
// a key given several times keeps all its values.
QMultiMap<QString, QString> sectionEntries(const QString& path, const QString& section)
{
    QMultiMap<QString, QString> entries;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return entries;
    bool inSection = false;
    // Splits on '\n' only; Text mode already turns CRLF line ends into '\n' on reading.
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Blank lines and '#' comments are skipped; lines starting with ';' are not treated as
        // comments.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Every header sets the state anew, so the next header of another name ends the
            // section, and a section given twice is read in both places.
            inSection = line == QLatin1Char('[') + section + QLatin1Char(']');
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // eq > 0 drops lines with no '=' and lines starting with '=', which would give an empty
        // key; only the first '=' splits, so a value may hold more.
        if (inSection && eq > 0)
            entries.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return entries;
}

}  // namespace

// One package is built and installed once in initTestCase, and each slot after it reads that
// scratch installation; QtTest runs slots in declaration order, so removeAndPurge, which removes
// the package, and the separate DESTDIR install come last.
class tst_PackageInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void layout_data();
    void layout();
    void nothingWorldWritable();
    void ownersAreRoot();
    void programs_data();
    void programs();
    void statusCommandOnPath();
    void desktopEntries_data();
    void desktopEntries();
    void systemdUnit();
    void systemdUnitExposure();
    void packageFields_data();
    void packageFields();
    void serviceEnabledOnInstall();
    void removeAndPurge();
    void cmakeInstallIntoDestdir();

private:
    // m_installRoot ends in '/', so rel is given without a leading slash; root() alone returns the
    // root with that trailing slash.
    QString root(const QString& rel = QString()) const { return m_installRoot + rel; }
    QString unitPath() const;
    RunResult dpkg(const QStringList& args) const;

    // Scratch directory for the cpack output, the scratch system root, the dpkg log and the edited
    // unit copy; it is deleted with the test object.
    QTemporaryDir m_work;
    QString m_deb;
    QString m_sysroot;      // dpkg --root of the scratch installation
    QString m_installRoot;  // installation root inside it, with trailing slash
    // Whether the machine's own dpkg database listed the package before the test, so that later
    // checks can show the test left that database as it was.
    bool m_realDbHadPackage = false;
};

void tst_PackageInstall::initTestCase()
{
    QVERIFY(m_work.isValid());
    // The package is assembled from what is already built in this directory, so both programs must
    // exist before cpack runs.
    const QString build = QStringLiteral(VARNIK_BUILD_DIR);
    QVERIFY2(QFile::exists(build + QStringLiteral("/bin/printer-service")), "printer-service is not built");
    QVERIFY2(QFile::exists(build + QStringLiteral("/bin/printer-tool")), "printer-tool is not built");

    // Recorded before anything is installed; dpkg-query -W exits non-zero for a package it does
    // not know.
    m_realDbHadPackage = ok(run(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), kPackage}));

    const QString out = m_work.filePath(QStringLiteral("cpack"));
    // cpack writes into its own directory under m_work, so exactly one .deb is expected there.
    const RunResult cp = run(QStringLiteral("cpack"),
                             {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                              build + QStringLiteral("/CPackConfig.cmake"), QStringLiteral("-B"), out});
    QVERIFY2(ok(cp), qPrintable(cp.describe()));
    const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    m_deb = out + QLatin1Char('/') + debs.first();

    // A dpkg database of its own below the scratch root; the maintainer
    // scripts run on this machine with DPKG_ROOT pointing at that root.
    m_sysroot = m_work.filePath(QStringLiteral("sysroot"));
    // Lays out an empty dpkg database below the scratch root: the info, updates and triggers
    // directories and empty status and available files.
    const QString admin = m_sysroot + QStringLiteral("/var/lib/dpkg");
    for (const char* sub : {"info", "updates", "triggers"})
        QVERIFY(QDir().mkpath(admin + QLatin1Char('/') + QLatin1String(sub)));
    for (const char* file : {"status", "available"}) {
        QFile f(admin + QLatin1Char('/') + QLatin1String(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Installs through dpkg(), which adds --root and the forcing options, so files and database
    // entries land below m_sysroot.
    const RunResult inst = dpkg({QStringLiteral("-i"), m_deb});
    QVERIFY2(ok(inst), qPrintable(inst.describe()));
    // The installation root is an absolute path, so prefixing the scratch root gives its place
    // inside the scratch installation.
    m_installRoot = m_sysroot + QStringLiteral(VARNIK_INSTALL_ROOT_DIR);
    // With the trailing slash, root(rel) only has to append rel.
    if (!m_installRoot.endsWith(QLatin1Char('/')))
        m_installRoot += QLatin1Char('/');

    // The package went into the scratch database only.
    QCOMPARE(ok(run(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), kPackage})), m_realDbHadPackage);
    // Queries the scratch database directly; the status "install ok installed" means the package
    // was selected, had no error and is fully configured.
    const RunResult q = run(QStringLiteral("dpkg-query"),
                            {QStringLiteral("--admindir=") + admin, QStringLiteral("-W"),
                             QStringLiteral("-f=${Status}"), kPackage});
    QCOMPARE(q.out, QStringLiteral("install ok installed"));
}

// Every call targets the scratch root: --root sets the installation and admin directories below
// it, --force-script-chrootless runs the maintainer scripts on this system with DPKG_ROOT set
// instead of chrooting, --force-not-root lets an ordinary user run it, --force-depends ignores
// dependencies the empty database lacks, and --force-unsafe-io skips syncs.
RunResult tst_PackageInstall::dpkg(const QStringList& args) const
{
    QStringList all{QStringLiteral("--root=") + m_sysroot,
                    QStringLiteral("--log=") + m_work.filePath(QStringLiteral("dpkg.log")),
                    QStringLiteral("--force-script-chrootless"), QStringLiteral("--force-depends"),
                    QStringLiteral("--force-not-root"), QStringLiteral("--force-unsafe-io")};
    all += args;
    return run(QStringLiteral("dpkg"), all);
}

// The unit may sit in either system unit directory; an empty string means neither holds a regular
// file, which removeAndPurge checks after removal.
QString tst_PackageInstall::unitPath() const
{
    for (const char* dir : {"/lib/systemd/system/", "/usr/lib/systemd/system/"}) {
        const QString p = m_sysroot + QLatin1String(dir) + kUnit;
        if (QFileInfo(p).isFile())
            return p;
    }
    return QString();
}

void tst_PackageInstall::layout_data()
{
    QTest::addColumn<QString>("path");  // relative to the installation root, or "/..." to the system root
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<int>("mode");

    // An empty path is the installation root itself; its 0755 check also rules out a sticky or
    // group-writable root.
    QTest::newRow("root") << QString() << true << 0755;
    QTest::newRow("bin") << "bin" << true << 0755;
    QTest::newRow("service") << "bin/printer-service" << false << 0755;
    QTest::newRow("tool") << "bin/printer-tool" << false << 0755;
    QTest::newRow("status command") << "bin/printer-status" << false << 0755;
    QTest::newRow("alert rules") << "/usr/share/varnik-printer-r260/prometheus/varnik-printers.rules.yml" << false << 0644;
    QTest::newRow("metrics drop-in") << "/usr/share/varnik-printer-r260/prometheus/printer-service-metrics.conf" << false
                                     << 0644;
    // The auto-start entry ships under bin/ beside the programs, not in a system directory.
    QTest::newRow("autostart entry") << "bin/varnik-r260-tool-autostart.desktop" << false << 0644;
    QTest::newRow("cfg") << "cfg" << true << 0755;
    QTest::newRow("menu entry") << "/usr/share/applications/varnik-printer-tool.desktop" << false << 0644;
    QTest::newRow("icon") << "/usr/share/icons/hicolor/scalable/apps/varnik-printer-tool.svg" << false << 0644;
}

void tst_PackageInstall::layout()
{
    QFETCH(QString, path);
    QFETCH(bool, isDir);
    QFETCH(int, mode);
    // A leading '/' means a system path placed under the scratch root; any other path is under the
    // installation root.
    const QString full = path.startsWith(QLatin1Char('/')) ? m_sysroot + path : root(path);
    const QFileInfo fi(full);
    // A symbolic link fails even if it leads to the right kind of file.
    QVERIFY2(fi.exists() && !fi.isSymLink(), qPrintable(full));
    QCOMPARE(fi.isDir(), isDir);
    // Compared as octal text so that a failure reads e.g. 775 against 755; a missing path gives -1
    // and fails.
    QCOMPARE(QString::number(modeOf(full), 8), QString::number(mode, 8));
    // Directories other than the root and bin/ must ship empty; among the rows that is cfg/ only.
    if (isDir && path != QLatin1String("bin") && !path.isEmpty())
        QVERIFY2(QDir(full).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 "working directories are shipped empty");
}

void tst_PackageInstall::nothingWorldWritable()
{
    // No directory that every user may write into: the tray program writes nothing
    // under the root, and the service never wrote log/ or temp/.
    for (const char* gone : {"tool", "log", "temp"})
        QVERIFY2(!QFileInfo::exists(root(QLatin1String(gone))), gone);
    // Walks every entry below the root, hidden and system ones included; a link's own lstat mode
    // on Linux is always 0777, so links are let through.
    QDirIterator it(root(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QVERIFY2((modeOf(path) & 0002) == 0 || QFileInfo(path).isSymLink(), qPrintable(path));
    }
}

void tst_PackageInstall::ownersAreRoot()
{
    // dpkg-deb -c lists the archive in tar's verbose form: permissions, owner/group, size, date,
    // time and name, so the second column is owner/group.
    const RunResult list = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_deb});
    QVERIFY2(ok(list), qPrintable(list.describe()));
    const QStringList lines = list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    for (const QString& line : lines) {
        const QStringList cols = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QVERIFY2(cols.size() >= 6, qPrintable(line));
        QVERIFY2(cols.at(1) == QLatin1String("root/root"), qPrintable(line));
    }
}

void tst_PackageInstall::programs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fortifiable");  // makes libc calls that have checked variants
    QTest::newRow("service") << "printer-service" << true;
    QTest::newRow("tool") << "printer-tool" << true;
    // The status command needs no fortified calls, but still must pass every other check below.
    QTest::newRow("status command") << "printer-status" << false;
}

void tst_PackageInstall::programs()
{
    QFETCH(QString, name);
    QFETCH(bool, fortifiable);
    const QString path = root(QStringLiteral("bin/") + name);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The first four bytes must be the ELF magic, 0x7f followed by "ELF".
    QCOMPARE(f.read(4), QByteArray("\x7f" "ELF"));
    f.close();

    // Every shared library resolves on this system, and no search path into
    // the build tree survived the installation.
    const RunResult ldd = run(QStringLiteral("ldd"), {path});
    QVERIFY2(ok(ldd), qPrintable(ldd.describe()));
    QVERIFY2(!ldd.out.contains(QLatin1String("not found")), qPrintable(ldd.out));
    // readelf -d prints the dynamic section; any RPATH or RUNPATH entry fails the test whatever
    // path it holds.
    const RunResult dyn = run(QStringLiteral("readelf"), {QStringLiteral("-d"), path});
    QVERIFY2(ok(dyn), qPrintable(dyn.describe()));
    QVERIFY2(!dyn.out.contains(QLatin1String("RPATH")) && !dyn.out.contains(QLatin1String("RUNPATH")),
             qPrintable(dyn.out));

    // Built with the distribution's hardening: relocations read-only after start-up
    // (full RELRO: the segment, and every symbol bound at once), a position-independent
    // executable, and libc calls that check their buffers (the __*_chk variants).
    QVERIFY2(QRegularExpression(QStringLiteral("\\(BIND_NOW\\)|\\(FLAGS_1\\).*\\bNOW\\b")).match(dyn.out).hasMatch(),
             qPrintable(dyn.out));
    // The text PIE shows up in the dynamic section's flags of a position-independent executable.
    QVERIFY2(dyn.out.contains(QLatin1String("PIE")), qPrintable(dyn.out));
    const RunResult segments = run(QStringLiteral("readelf"), {QStringLiteral("-lW"), path});
    // -lW lists the program headers; a GNU_RELRO segment is the area made read-only after
    // relocation.
    QVERIFY2(ok(segments) && segments.out.contains(QLatin1String("GNU_RELRO")), qPrintable(segments.describe()));
    const RunResult symbols = run(QStringLiteral("readelf"), {QStringLiteral("--dyn-syms"), QStringLiteral("-W"), path});
    QVERIFY2(ok(symbols), qPrintable(symbols.describe()));
    QStringList fortified;
    // Collects every __name_chk symbol, e.g. __memcpy_chk; names that repeat across entries are
    // dropped before they are logged.
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("\\b(__\\w+_chk)\\b")).globalMatch(symbols.out);
    while (it.hasNext())
        fortified += it.next().captured(1);
    fortified.removeDuplicates();
    qInfo("%s: %s", qPrintable(name), qPrintable(fortified.join(QLatin1Char(' '))));
    QVERIFY2(!fortifiable || !fortified.isEmpty(), "no fortified libc call");
    // __stack_chk_fail is imported by code compiled with a stack protector; every program must
    // have it, fortifiable or not.
    QVERIFY2(symbols.out.contains(QLatin1String("__stack_chk_fail")), "no stack protector");
}

void tst_PackageInstall::statusCommandOnPath()
{
    // printer-status is on every user's PATH through a link to the installed program.
    const QFileInfo link(m_sysroot + QStringLiteral("/usr/bin/printer-status"));
    QVERIFY2(link.isSymLink(), qPrintable(link.filePath()));
    // The link's target is the absolute path as seen on the installed system, without the scratch
    // root in front.
    QCOMPARE(link.symLinkTarget(), QStringLiteral(VARNIK_INSTALL_ROOT_DIR) + QStringLiteral("/bin/printer-status"));
}

void tst_PackageInstall::desktopEntries_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("startsHidden");
    QTest::newRow("menu") << "/usr/share/applications/varnik-printer-tool.desktop" << false;
    // The auto-start entry must start the tool with -hide; the menu entry must not.
    QTest::newRow("autostart") << "bin/varnik-r260-tool-autostart.desktop" << true;
}

void tst_PackageInstall::desktopEntries()
{
    QFETCH(QString, path);
    QFETCH(bool, startsHidden);
    const QString full = path.startsWith(QLatin1Char('/')) ? m_sysroot + path : root(path);

    // desktop-file-validate must exit 0 and print nothing, so warnings and hints fail the test as
    // well as errors.
    const RunResult v = run(QStringLiteral("desktop-file-validate"), {full});
    QVERIFY2(ok(v) && v.out.trimmed().isEmpty() && v.err.trimmed().isEmpty(), qPrintable(v.describe()));

    const auto e = sectionEntries(full, QStringLiteral("Desktop Entry"));
    QCOMPARE(e.value(QStringLiteral("Type")), QStringLiteral("Application"));
    // Exec is split on spaces; its first word must be the installed tool and must exist as an
    // executable inside the scratch root.
    const QStringList exec = e.value(QStringLiteral("Exec")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QVERIFY(!exec.isEmpty());
    QCOMPARE(exec.first(), QStringLiteral(VARNIK_INSTALL_ROOT_DIR) + QStringLiteral("/bin/printer-tool"));
    const QFileInfo program(m_sysroot + exec.first());
    QVERIFY2(program.isFile() && program.isExecutable(), qPrintable(program.filePath()));
    bool hidden = false;
    // -hide counts anywhere among the arguments and in any letter case.
    for (const QString& arg : exec.mid(1))
        hidden = hidden || arg.compare(QLatin1String("-hide"), Qt::CaseInsensitive) == 0;
    QCOMPARE(hidden, startsHidden);

    // A named icon must be one that some package provides; the menu's own
    // icon comes with this package.
    if (!startsHidden) {
        const QString icon = e.value(QStringLiteral("Icon"));
        QVERIFY(!icon.isEmpty());
        // Any file named after the icon with some extension below the scratch root's icon tree
        // will do, at any size or in any theme.
        QDirIterator it(m_sysroot + QStringLiteral("/usr/share/icons"), {icon + QStringLiteral(".*")},
                        QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(it.hasNext(), qPrintable(icon));
    }
}

void tst_PackageInstall::systemdUnit()
{
    const QString unit = unitPath();
    QVERIFY2(!unit.isEmpty(), "no printer-service.service in a system unit directory");
    // Plain data: exactly 0644, with no setuid, setgid or sticky bit.
    QCOMPARE(modeOf(unit), 0644);

    const QString r = QStringLiteral(VARNIK_INSTALL_ROOT_DIR);
    const auto svc = sectionEntries(unit, QStringLiteral("Service"));
    // value() gives the most recently inserted value, so a key given several times is judged by
    // its last line in the file, while values() gives every line.
    QCOMPARE(svc.value(QStringLiteral("Type")), QStringLiteral("simple"));
    QCOMPARE(svc.value(QStringLiteral("ExecStart")), r + QStringLiteral("/bin/printer-service"));
    QCOMPARE(svc.value(QStringLiteral("Restart")), QStringLiteral("on-failure"));
    QCOMPARE(svc.value(QStringLiteral("ProtectSystem")), QStringLiteral("strict"));
    QCOMPARE(svc.value(QStringLiteral("NoNewPrivileges")), QStringLiteral("yes"));
    QCOMPARE(svc.value(QStringLiteral("PrivateTmp")), QStringLiteral("yes"));
    // Private /dev would hide the USB device nodes.
    QVERIFY(!svc.contains(QStringLiteral("PrivateDevices")));
    // One of possibly several DeviceAllow lines must grant read and write on USB device nodes.
    QVERIFY(svc.values(QStringLiteral("DeviceAllow")).contains(QStringLiteral("char-usb_device rw")));

    // The service writes below its root only (it creates cfg/ and lock/ there, also
    // when they were deleted while it runs); its programs stay read-only.
    QStringList rw;
    for (const QString& v : svc.values(QStringLiteral("ReadWritePaths")))
        rw += v.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // All ReadWritePaths lines and all paths on each line are joined first, so the list must be
    // exactly the root, once.
    QCOMPARE(rw, QStringList{r});
    QStringList ro;
    for (const QString& v : svc.values(QStringLiteral("ReadOnlyPaths")))
        ro += v.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QCOMPARE(ro, QStringList{r + QStringLiteral("/bin")});

    // UDP to printers, the CUPS socket, and the netlink socket of libusb's
    // device monitor; nothing else.
    QStringList families = svc.value(QStringLiteral("RestrictAddressFamilies")).split(QLatin1Char(' '));
    // Sorted so the order in the unit does not matter; a duplicate or any extra family fails the
    // comparison.
    families.sort();
    QCOMPARE(families, QStringList({QStringLiteral("AF_INET"), QStringLiteral("AF_NETLINK"), QStringLiteral("AF_UNIX")}));

    // No capability: as root the service owns what it reads and opens.
    QVERIFY(svc.contains(QStringLiteral("CapabilityBoundingSet")));
    // An empty value clears the bounding set; the contains() above tells this apart from a missing
    // setting, for which value() also returns an empty string.
    QCOMPARE(svc.value(QStringLiteral("CapabilityBoundingSet")), QString());
    QVERIFY(!svc.contains(QStringLiteral("AmbientCapabilities")));
    const QList<QPair<QString, QString>> tight{{QStringLiteral("ProtectProc"), QStringLiteral("invisible")},
                                               {QStringLiteral("ProcSubset"), QStringLiteral("pid")},
                                               {QStringLiteral("MemoryDenyWriteExecute"), QStringLiteral("yes")},
                                               {QStringLiteral("PrivateIPC"), QStringLiteral("yes")},
                                               {QStringLiteral("ProtectHome"), QStringLiteral("yes")}};
    // Each setting must appear with exactly this value; a missing one yields an empty string and
    // fails.
    for (const auto& setting : tight)
        QVERIFY2(svc.value(setting.first) == setting.second, qPrintable(setting.first));
    // Other SystemCallFilter lines may add or remove calls, but one must allow systemd's
    // @system-service group.
    QVERIFY(svc.values(QStringLiteral("SystemCallFilter")).contains(QStringLiteral("@system-service")));
    // Secrets a root process could still read stay out of its sight.
    QStringList hidden;
    // A leading '-' only tells systemd to ignore a missing path, so it is stripped before the
    // names are compared.
    for (const QString& v : svc.values(QStringLiteral("InaccessiblePaths"))) {
        for (QString path : v.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            hidden += path.startsWith(QLatin1Char('-')) ? path.mid(1) : path;
    }
    for (const char* secret : {"/etc/shadow", "/etc/gshadow", "/etc/ssh"})
        QVERIFY2(hidden.contains(QLatin1String(secret)), secret);

    const auto install = sectionEntries(unit, QStringLiteral("Install"));
    QCOMPARE(install.value(QStringLiteral("WantedBy")), QStringLiteral("multi-user.target"));

    // systemd itself checks every directive; the copy points at the
    // installed program inside the scratch root so that it can be found.
    QFile in(unit);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray text = in.readAll();
    // Each mention of the installation root is rewritten to its place in the scratch root, so that
    // verify can find the program named by ExecStart.
    text.replace(QFile::encodeName(r), QFile::encodeName(m_sysroot + r));
    const QString copy = m_work.filePath(kUnit);
    QFile out(copy);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(text);
    out.close();
    // verify must succeed and print nothing on stderr, where systemd reports bad or unknown
    // directives.
    const RunResult verify = run(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), copy});
    QVERIFY2(ok(verify) && verify.err.trimmed().isEmpty(), qPrintable(verify.describe()));
}

// systemd's own rating of the unit's sandbox, offline (no running systemd needed):
// the overall exposure must stay at 1.8 or below.
void tst_PackageInstall::systemdUnitExposure()
{
    const QString unit = unitPath();
    QVERIFY(!unit.isEmpty());
    const RunResult r = run(QStringLiteral("systemd-analyze"),
                            {QStringLiteral("security"), QStringLiteral("--offline=yes"), QStringLiteral("--no-pager"),
                             unit});
    // Only a finished run is required, not exit code 0; the rating is read from standard output
    // whatever the exit status.
    QVERIFY2(r.finished, qPrintable(r.describe()));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Overall exposure level for \\S+: (\\d+\\.\\d)")).match(r.out);
    QVERIFY2(m.hasMatch(), qPrintable(r.describe()));
    const double exposure = m.captured(1).toDouble();
    qInfo("systemd-analyze security --offline=yes: exposure %.1f", exposure);
    QVERIFY2(exposure <= 1.8, qPrintable(r.out));
}

void tst_PackageInstall::packageFields_data()
{
    // Each row names a package that must appear in Depends, either alone or as one of several
    // alternatives.
    QTest::addColumn<QString>("dependency");
    QTest::newRow("qt core") << "libqt5core5a";
    QTest::newRow("qt gui") << "libqt5gui5";
    QTest::newRow("qt widgets") << "libqt5widgets5";
    QTest::newRow("libusb") << "libusb-1.0-0";
    QTest::newRow("c library") << "libc6";
    QTest::newRow("qt d-bus") << "libqt5dbus5";
    QTest::newRow("cups client library") << "libcups2";
}

void tst_PackageInstall::packageFields()
{
    QFETCH(QString, dependency);
    // dpkg-deb -f prints one "Field: value" line for each requested control field.
    const RunResult f = run(QStringLiteral("dpkg-deb"),
                            {QStringLiteral("-f"), m_deb, QStringLiteral("Package"), QStringLiteral("Version"),
                             QStringLiteral("Architecture"), QStringLiteral("Depends")});
    QVERIFY2(ok(f), qPrintable(f.describe()));
    QMap<QString, QString> fields;
    for (const QString& line : f.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int colon = line.indexOf(QLatin1Char(':'));
        // Splits at the first colon only, so colons later in a value, such as architecture
        // qualifiers in Depends, stay in the value.
        if (colon > 0)
            fields.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    QCOMPARE(fields.value(QStringLiteral("Package")), kPackage);
    QCOMPARE(fields.value(QStringLiteral("Version")), QStringLiteral(VARNIK_PROJECT_VERSION));
    const RunResult arch = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    // Architecture must equal this machine's dpkg architecture, e.g. amd64 on amd64.
    QCOMPARE(fields.value(QStringLiteral("Architecture")), arch.out.trimmed());

    QStringList names;
    // Splits Depends at commas and '|', then keeps the first word and drops any ':arch' qualifier,
    // e.g. "libc6 (>= 2.34)" gives libc6 and "libcups2:any" gives libcups2.
    for (const QString& alt : fields.value(QStringLiteral("Depends")).split(QRegularExpression(QStringLiteral("[,|]"))))
        names += alt.trimmed().section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0);
    QVERIFY2(names.contains(dependency), qPrintable(fields.value(QStringLiteral("Depends"))));
}

void tst_PackageInstall::serviceEnabledOnInstall()
{
    // The maintainer scripts must enable the unit through a link in multi-user.target.wants,
    // matching its WantedBy.
    const QString wants = m_sysroot + QStringLiteral("/etc/systemd/system/multi-user.target.wants/") + kUnit;
    QVERIFY2(QFileInfo(wants).isSymLink(), qPrintable(wants));
    QVERIFY(QFileInfo(unitPath()).isFile());
    // The link may point into either system unit directory, so only its tail is compared.
    QVERIFY(QFile::symLinkTarget(wants).endsWith(QStringLiteral("/systemd/system/") + kUnit));
}

void tst_PackageInstall::removeAndPurge()
{
    // What the programs leave behind at run time, and what earlier versions left in
    // log/, temp/ and the world-writable tool/, including a link that a user could
    // have planted there.
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    // A file outside the installation root that the planted link will point at; it must still
    // exist after the purge.
    const QString victim = outside.filePath(QStringLiteral("keep.txt"));
    {
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("must survive the purge");
    }
    // One file for each run-time place, including a cfg name with a space, a shell substitution
    // and quotes, which the purge must remove like any other name.
    const QStringList runtime{QStringLiteral("cfg/printerlist.ini"), QStringLiteral("cfg/service.hb"),
                              QStringLiteral("cfg/Office $(id) \"Q\".dat"),
                              QStringLiteral("lock/printer-service.lock"), QStringLiteral("log/log_srv_1_0.log"),
                              QStringLiteral("temp/pslist.20260101"), QStringLiteral("tool/log_tool_1_0.log")};
    for (const QString& rel : runtime) {
        QVERIFY(QDir().mkpath(QFileInfo(root(rel)).path()));
        QFile f(root(rel));
        QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(rel));
        f.write("x");
    }
    // tool/pslist.tmp is made a link to the outside file.
    QVERIFY(QFile::link(victim, root(QStringLiteral("tool/pslist.tmp"))));

    // dpkg -r removes the programs and the unit but must leave the run-time files in place.
    const RunResult rm = dpkg({QStringLiteral("-r"), kPackage});
    QVERIFY2(ok(rm), qPrintable(rm.describe()));
    QVERIFY(!QFile::exists(root(QStringLiteral("bin/printer-service"))));
    QVERIFY(!QFile::exists(root(QStringLiteral("bin/printer-tool"))));
    // An empty unitPath() means no unit file is left in either system unit directory.
    QVERIFY(unitPath().isEmpty());
    // Removal keeps the run-time data and masks the unit so that a left-over
    // enablement link cannot start a program that is gone.
    for (const QString& rel : runtime)
        QVERIFY2(QFile::exists(root(rel)), qPrintable(rel));
    QVERIFY(isSymlinkTo(m_sysroot + QStringLiteral("/etc/systemd/system/") + kUnit, QStringLiteral("/dev/null")));

    // dpkg -P purges; afterwards the installation root, its parent directory, the mask and the
    // enablement link must all be gone.
    const RunResult purge = dpkg({QStringLiteral("-P"), kPackage});
    QVERIFY2(ok(purge), qPrintable(purge.describe()));
    QVERIFY2(!QFileInfo::exists(root()), "the installation root is left after a purge");
    // cleanPath drops root()'s trailing slash, so path() gives the directory that holds the
    // installation root.
    QVERIFY(!QFileInfo::exists(QFileInfo(QDir::cleanPath(root())).path()));
    QVERIFY(!QFileInfo(m_sysroot + QStringLiteral("/etc/systemd/system/") + kUnit).isSymLink());
    QVERIFY(!QFileInfo(m_sysroot + QStringLiteral("/etc/systemd/system/multi-user.target.wants/") + kUnit).isSymLink());
    // The outside file survives: the purge removed the link, not what it pointed at.
    QVERIFY(QFile::exists(victim));

    const RunResult q = run(QStringLiteral("dpkg-query"),
                            {QStringLiteral("--admindir=") + m_sysroot + QStringLiteral("/var/lib/dpkg"),
                             QStringLiteral("-W"), kPackage});
    // After a purge the scratch database either no longer knows the package or lists it with an
    // empty version after the tab.
    QVERIFY(!ok(q) || q.out.trimmed() == kPackage + QLatin1Char('\t'));
    // The machine's own database is the same as at the start.
    QCOMPARE(ok(run(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), kPackage})), m_realDbHadPackage);
}

void tst_PackageInstall::cmakeInstallIntoDestdir()
{
    // The programs go under the installation root whatever the prefix is;
    // the prefix places only the menu entry and the icon.
    const QString dest = m_work.filePath(QStringLiteral("destdir"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DESTDIR"), dest);
    // With DESTDIR set, cmake --install places every installed path below dest, so files under the
    // /usr/local prefix end up below dest/usr/local.
    const RunResult r = run(QStringLiteral("cmake"),
                            {QStringLiteral("--install"), QStringLiteral(VARNIK_BUILD_DIR), QStringLiteral("--prefix"),
                             QStringLiteral("/usr/local")},
                            env);
    QVERIFY2(ok(r), qPrintable(r.describe()));
    const QString base = dest + QStringLiteral(VARNIK_INSTALL_ROOT_DIR) + QLatin1Char('/');
    QVERIFY(QFileInfo(base + QStringLiteral("bin/printer-service")).isExecutable());
    QVERIFY(QFileInfo(base + QStringLiteral("bin/printer-tool")).isExecutable());
    QVERIFY(QFileInfo(base + QStringLiteral("bin/varnik-r260-tool-autostart.desktop")).isFile());
    // No tool/ directory is created by this install either.
    QVERIFY(!QFileInfo::exists(base + QStringLiteral("tool")));
    // cfg/ must be exactly 0755, with no sticky bit and no group or world write.
    QCOMPARE(QString::number(modeOf(base + QStringLiteral("cfg")), 8), QStringLiteral("755"));
    QVERIFY(QFileInfo(dest + QStringLiteral("/usr/local/share/applications/varnik-printer-tool.desktop")).isFile());
    // Nothing goes under the prefix's opt directory: the installation root does not follow the
    // prefix.
    QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/usr/local/opt")));
}

// Runs without a GUI, since the checks only start programs and read files.
QTEST_GUILESS_MAIN(tst_PackageInstall)
#include "tst_PackageInstall.moc"
