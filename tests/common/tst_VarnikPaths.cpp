// Paths derived from the installation root and the CUPS directory.
#include "VarnikPaths.h"

#include <QtTest>

namespace {

// Sets or removes an environment variable for one scope.
class EnvGuard
{
public:
    EnvGuard(const char* name, const QByteArray& value, bool set) : m_name(name)
    {
        m_had = qEnvironmentVariableIsSet(name);
        m_old = qgetenv(name);
        if (set)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~EnvGuard()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had = false;
};

}  // namespace

class TestVarnikPaths : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        EnvGuard root("VARNIK_ROOT", QByteArray(), false);
        EnvGuard cups("VARNIK_CUPS_DIR", QByteArray(), false);
        using namespace VarnikPaths;
        QCOMPARE(InstallRoot(), QStringLiteral("/opt/varnik/varnik-printer-r260/"));
        QCOMPARE(CfgDir(), QStringLiteral("/opt/varnik/varnik-printer-r260/cfg/"));
        QCOMPARE(LogDir(), QStringLiteral("/opt/varnik/varnik-printer-r260/log/"));
        QCOMPARE(TempDir(), QStringLiteral("/opt/varnik/varnik-printer-r260/temp/"));
        QCOMPARE(ToolDir(), QStringLiteral("/opt/varnik/varnik-printer-r260/tool/"));
        QCOMPARE(BinDir(), QStringLiteral("/opt/varnik/varnik-printer-r260/bin/"));
        QCOMPARE(PrinterListFile(), QStringLiteral("/opt/varnik/varnik-printer-r260/cfg/printerlist.ini"));
        QCOMPARE(HeartbeatFile(), QStringLiteral("/opt/varnik/varnik-printer-r260/cfg/service.hb"));
        QCOMPARE(StatusFile(QStringLiteral("KL3310")), QStringLiteral("/opt/varnik/varnik-printer-r260/cfg/KL3310.dat"));
        QCOMPARE(FirmwareUpdater(), QStringLiteral("/opt/varnik/varnik-printer-r260/bin/varnikR260FW"));
        QCOMPARE(CupsDir(), QStringLiteral("/etc/cups/"));
        QCOMPARE(CupsPrintersConf(), QStringLiteral("/etc/cups/printers.conf"));
        QCOMPARE(CupsPpdFile(QStringLiteral("Q1")), QStringLiteral("/etc/cups/ppd/Q1.ppd"));
    }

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
        EnvGuard cups("VARNIK_CUPS_DIR", value, true);
        QCOMPARE(VarnikPaths::InstallRoot(), root);
        QCOMPARE(VarnikPaths::CfgDir(), root + "cfg/");
        QCOMPARE(VarnikPaths::CupsDir(), root);
        QCOMPARE(VarnikPaths::CupsPrintersConf(), root + "printers.conf");
    }

    void emptyEnvironmentFallsBack()
    {
        EnvGuard root("VARNIK_ROOT", QByteArray(), true);
        QCOMPARE(VarnikPaths::InstallRoot(), QStringLiteral("/opt/varnik/varnik-printer-r260/"));
    }

    void statusFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("usable");
        QTest::newRow("plain") << "KL3310" << true;
        QTest::newRow("shell characters, quotes, non-ASCII") << QString::fromUtf8("q;rm -rf $(x) 'a' \"b\" \xE6\x89\x93") << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("slash") << "../etc/passwd" << false;
        QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << false;
    }
    void statusFileNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, usable);
        EnvGuard root("VARNIK_ROOT", "/r", true);
        QCOMPARE(VarnikPaths::StatusFile(name), usable ? "/r/cfg/" + name + ".dat" : QString());
    }
};

QTEST_GUILESS_MAIN(TestVarnikPaths)
#include "tst_VarnikPaths.moc"
