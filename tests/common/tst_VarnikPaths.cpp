// Paths derived from the installation root and the CUPS directory.
#include "EnvGuard.h"
#include "VarnikPaths.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestVarnikPaths : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        // With both variables unset, directories end in a slash under the fixed installation root,
        // and CUPS paths sit under /etc/cups/.
        EnvGuard root("VARNIK_ROOT", QByteArray(), false);
        EnvGuard cups("VARNIK_CUPS_DIR", QByteArray(), false);
        using namespace VarnikPaths;
        QCOMPARE(InstallRoot(), QStringLiteral("/opt/varnik/varnik-printer-r260/"));
        QCOMPARE(CfgDir(), QStringLiteral("/opt/varnik/varnik-printer-r260/cfg/"));
        QCOMPARE(LogDir(), QStringLiteral("/opt/varnik/varnik-printer-r260/log/"));
        QCOMPARE(LockDir(), QStringLiteral("/opt/varnik/varnik-printer-r260/lock/"));
        QCOMPARE(ServiceLockFile(), QStringLiteral("/opt/varnik/varnik-printer-r260/lock/printer-service.lock"));
        QCOMPARE(ToolDir(), QStringLiteral("/opt/varnik/varnik-printer-r260/tool/"));
        QCOMPARE(BinDir(), QStringLiteral("/opt/varnik/varnik-printer-r260/bin/"));
        QCOMPARE(PrinterListFile(), QStringLiteral("/opt/varnik/varnik-printer-r260/cfg/printerlist.ini"));
        QCOMPARE(HeartbeatFile(), QStringLiteral("/opt/varnik/varnik-printer-r260/cfg/service.hb"));
        QCOMPARE(FirmwareUpdater(), QStringLiteral("/opt/varnik/varnik-printer-r260/bin/varnikR260FW"));
        QCOMPARE(CupsDir(), QStringLiteral("/etc/cups/"));
        QCOMPARE(CupsPrintersConf(), QStringLiteral("/etc/cups/printers.conf"));
        // The PPD path is CupsDir, then "ppd/", then the queue name with ".ppd".
        QCOMPARE(CupsPpdFile(QStringLiteral("Q1")), QStringLiteral("/etc/cups/ppd/Q1.ppd"));
    }

    // Any number of trailing slashes becomes exactly one: "/tmp/vr", "/tmp/vr/" and "/tmp/vr//"
    // all give "/tmp/vr/". Non-ASCII bytes are expected to read as UTF-8.
    void rootsFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("root");
        QTest::newRow("without slash") << QByteArray("/tmp/vr") << "/tmp/vr/";
        QTest::newRow("with slash") << QByteArray("/tmp/vr/") << "/tmp/vr/";
        QTest::newRow("doubled slash") << QByteArray("/tmp/vr//") << "/tmp/vr/";
        QTest::newRow("non-ASCII") << QByteArray("/tmp/v\xC3\xA4r") << QString::fromUtf8("/tmp/v\xC3\xA4r/");
    }
    void rootsFromEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, root);
        EnvGuard installRoot("VARNIK_ROOT", value, true);
        // Both variables get the same value, so CupsDir must equal the root and printers.conf sits
        // directly in it.
        EnvGuard cups("VARNIK_CUPS_DIR", value, true);
        QCOMPARE(VarnikPaths::InstallRoot(), root);
        QCOMPARE(VarnikPaths::CfgDir(), root + "cfg/");
        QCOMPARE(VarnikPaths::ServiceLockFile(), root + "lock/printer-service.lock");
        QCOMPARE(VarnikPaths::CupsDir(), root);
        QCOMPARE(VarnikPaths::CupsPrintersConf(), root + "printers.conf");
    }

    void emptyEnvironmentFallsBack()
    {
        // A variable that is set but empty falls back just like an unset one.
        EnvGuard root("VARNIK_ROOT", QByteArray(), true);
        QCOMPARE(VarnikPaths::InstallRoot(), QStringLiteral("/opt/varnik/varnik-printer-r260/"));
    }

    // The tool's lock: per user (runtime directory, else the cache directory), and per
    // installation root, so that tools of two roots never take each other's lock.
    void toolLockFile_data()
    {
        // The placeholder is replaced by the temporary directory's path when the test runs.
        QTest::addColumn<QString>("runtime");  // "<tmp>": a directory of this user
        QTest::addColumn<bool>("inRuntime");
        QTest::newRow("runtime directory of this user") << "<tmp>" << true;
        QTest::newRow("no runtime directory") << QString() << false;
        QTest::newRow("relative runtime directory") << "run/user" << false;
        // A runtime directory that does not exist falls back to the cache directory as well.
        QTest::newRow("runtime directory missing") << "<tmp>/missing" << false;
    }
    void toolLockFile()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, inRuntime);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        runtime.replace(QStringLiteral("<tmp>"), tmp.path());
        const QString cache = tmp.filePath(QStringLiteral("cache"));
        // An empty value means the row leaves XDG_RUNTIME_DIR unset.
        EnvGuard runtimeDir("XDG_RUNTIME_DIR", runtime.toLocal8Bit(), !runtime.isEmpty());
        EnvGuard cacheHome("XDG_CACHE_HOME", cache.toLocal8Bit(), true);

        EnvGuard rootA("VARNIK_ROOT", "/a", true);
        const QString lockA = VarnikPaths::ToolLockFile();
        const QString key =
            QString::fromLatin1(QCryptographicHash::hash("/a/", QCryptographicHash::Sha1).toHex().left(16));
        const QString base = inRuntime ? runtime : cache;
        QCOMPARE(lockA, base + "/varnik-printer-r260/printer-tool-" + key + ".lock");
        {
            EnvGuard rootB("VARNIK_ROOT", "/b", true);
            QVERIFY(VarnikPaths::ToolLockFile() != lockA);
        }
        // "/a//" is normalised to "/a/" before hashing, so it gives the same key and the same lock
        // as "/a".
        EnvGuard sameRoot("VARNIK_ROOT", "/a//", true);
        QCOMPARE(VarnikPaths::ToolLockFile(), lockA);
    }

    void toolLockFileNeverInAnotherUsersRuntimeDirectory()
    {
        // As root a directory handed to nobody, otherwise the root directory.
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QString foreign = QStringLiteral("/");
        // "/" belongs to root, so when running as root it would not be another user's directory; a
        // directory handed to another owner is made instead.
        if (::geteuid() == 0) {
            foreign = tmp.filePath(QStringLiteral("nobody"));
            QVERIFY(QDir().mkdir(foreign));
            QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        }
        EnvGuard runtimeDir("XDG_RUNTIME_DIR", foreign.toLocal8Bit(), true);
        EnvGuard cacheHome("XDG_CACHE_HOME", tmp.filePath(QStringLiteral("cache")).toLocal8Bit(), true);
        // The runtime directory is refused, so the lock is placed under the cache directory.
        QVERIFY(VarnikPaths::ToolLockFile().startsWith(tmp.filePath(QStringLiteral("cache/"))));
    }
};

QTEST_GUILESS_MAIN(TestVarnikPaths)
#include "tst_VarnikPaths.moc"
