// When each program turns its file log on, and where the tool's files go.
#include "EnvGuard.h"
#include "LogOptions.h"

#include <QDir>
#include <QtTest>

class TestLogOptions : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the full argument list with the program itself first, whether VARNIK_LOG is
    // set, its value, and the expected answer. Only an exact "--log" after the program name turns
    // the log on, so "-log" and "--log=1" do not. Of the environment values shown, only "1" turns
    // it on; "0" and an empty value do not.
    void fileLogRequested_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("envSet");
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<bool>("requested");
        const QString program = QStringLiteral("printer-service");
        QTest::newRow("nothing") << QStringList{program} << false << QByteArray() << false;
        QTest::newRow("--log") << QStringList{program, QStringLiteral("--log")} << false << QByteArray() << true;
        QTest::newRow("--log after -hide") << QStringList{program, QStringLiteral("-hide"), QStringLiteral("--log")} << false
                                           << QByteArray() << true;
        // The first element is the program, so a program whose own name is "--log" must not count
        // as the flag.
        QTest::newRow("program named --log") << QStringList{QStringLiteral("--log")} << false << QByteArray() << false;
        QTest::newRow("-log") << QStringList{program, QStringLiteral("-log")} << false << QByteArray() << false;
        QTest::newRow("--log=1") << QStringList{program, QStringLiteral("--log=1")} << false << QByteArray() << false;
        QTest::newRow("VARNIK_LOG=1") << QStringList{program} << true << QByteArray("1") << true;
        QTest::newRow("VARNIK_LOG=0") << QStringList{program} << true << QByteArray("0") << false;
        QTest::newRow("VARNIK_LOG empty") << QStringList{program} << true << QByteArray() << false;
        // The flag on the command line wins over an environment value that says off.
        QTest::newRow("VARNIK_LOG=0 with --log") << QStringList{program, QStringLiteral("--log")} << true << QByteArray("0") << true;
    }
    void fileLogRequested()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, envSet);
        QFETCH(QByteArray, env);
        QFETCH(bool, requested);
        // envSet false leaves the variable unset, which the "VARNIK_LOG empty" row tells apart
        // from a variable that is set with no value.
        EnvGuard guard("VARNIK_LOG", env, envSet);
        QCOMPARE(LogOptions::FileLogRequested(arguments), requested);
    }

    // The tool's directory is the state directory joined with "varnik-printer-r260". A value that
    // is unset, empty or relative falls back to HOME's .local/state. Only an absolute
    // XDG_STATE_HOME is used.
    void toolLocation_data()
    {
        QTest::addColumn<bool>("stateSet");
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<QString>("directory");
        const QString fallback = QStringLiteral("/home/u/.local/state/varnik-printer-r260");
        QTest::newRow("XDG_STATE_HOME") << true << QByteArray("/var/tmp/st") << QStringLiteral("/var/tmp/st/varnik-printer-r260");
        QTest::newRow("trailing slash") << true << QByteArray("/var/tmp/st/") << QStringLiteral("/var/tmp/st/varnik-printer-r260");
        QTest::newRow("unset") << false << QByteArray() << fallback;
        QTest::newRow("empty") << true << QByteArray() << fallback;
        QTest::newRow("relative is ignored") << true << QByteArray("state") << fallback;
    }
    void toolLocation()
    {
        QFETCH(bool, stateSet);
        QFETCH(QByteArray, state);
        QFETCH(QString, directory);
        // HOME is fixed so that the fallback is predictable: "/home/u" +
        // "/.local/state/varnik-printer-r260".
        EnvGuard home("HOME", "/home/u", true);
        EnvGuard guard("XDG_STATE_HOME", state, stateSet);
        const LogLocation location = LogOptions::ToolLocation();
        // cleanPath removes the doubled slash that "/var/tmp/st/" would leave, so the
        // trailing-slash row expects the same text as the plain one.
        QCOMPARE(QDir::cleanPath(location.directory), directory);
        // The prefix does not depend on the directory; it is "log_tool" in every row.
        QCOMPARE(location.prefix, QStringLiteral("log_tool"));
    }
};

QTEST_GUILESS_MAIN(TestLogOptions)
#include "tst_LogOptions.moc"
