// The file logger: where each program's files go, line format, switching off, message
// cut, roll-over and the number of files kept.
#include "LogOptions.h"
#include "TestRoot.h"
#include "DebugLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Returns the whole file, or an empty array when it cannot be opened, so a missing log compares as
// empty instead of stopping the test.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates or truncates the file and writes four bytes; true only when both the open and the full
// write succeed, so setup failures show up in QVERIFY.
bool Touch(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("old\n") == 4;
}

}  // namespace

// The logger is process-wide state, so each test sets its own location and enable flag, and
// cleanup puts logging and XDG_STATE_HOME back for the next test.
class TestDebugLog : public QObject
{
    Q_OBJECT

private slots:
    // Keeps both the value and whether the variable was set at all, because an unset variable and
    // an empty one are different states to restore.
    void init()
    {
        m_oldState = qgetenv("XDG_STATE_HOME");
        m_hadState = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    }
    // QtTest runs this after every test function, failing ones included, so the next test starts
    // with logging off and the caller's XDG_STATE_HOME as it was.
    void cleanup()
    {
        SetLogEnable(false);
        if (m_hadState)
            qputenv("XDG_STATE_HOME", m_oldState);
        else
            qunsetenv("XDG_STATE_HOME");
    }

    // One row per program, each with the file-name prefix its log files must carry.
    void lineFormatAndPlace_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("service") << false << "log_srv";
        QTest::newRow("tool") << true << "log_tool";
    }
    void lineFormatAndPlace()
    {
        QFETCH(bool, tool);
        QFETCH(QString, prefix);
        TestRoot root;
        QTemporaryDir state;
        // Points XDG_STATE_HOME at a fresh temporary directory before the tool location is asked
        // for, so nothing lands in the real user's state directory.
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        // The service logs under its installation root, the tool (a desktop user's
        // program) under the user's state directory.
        const QString directory = tool ? state.path() + QStringLiteral("/varnik-printer-r260") : root.root() + QStringLiteral("log");
        SetLogLocation(tool ? LogOptions::ToolLocation() : LogOptions::ServiceLocation());
        SetLogEnable(true);

        // The name is known as soon as logging is enabled, before any line is written; the same
        // file is read back below.
        const QString name = CurrentLogFileName();
        const QFileInfo info(name);
        // Both sides are canonicalised so that a symbolic link or a trailing slash in the
        // temporary path cannot make the same directory compare different.
        QCOMPARE(QDir(info.absolutePath()).canonicalPath(), QDir(directory).canonicalPath());
        // The expected name is the prefix, an eight-digit group, a six-digit group and roll-over
        // index 0.
        QVERIFY2(QRegularExpression("^" + prefix + "_\\d{8}_\\d{6}_0\\.log$").match(info.fileName()).hasMatch(),
                 qPrintable(info.fileName()));

        // File, line and function are passed explicitly. The message ends in an escaped byte,
        // which the single '.' at the end of the first pattern has to match.
        WriteStringLog("service/Trd.cpp", 42, "SlotTaskStart", "value %d, name %s", 7, "queue \xE4");
        // The check on lines[1] expects VLOG to fill in this test's own file and function by
        // itself.
        VLOG("second %lu", 3UL);
        // Each line ends in '\n', so two lines split into three parts and the last part is empty.
        const QList<QByteArray> lines = ReadAll(name).split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[2].isEmpty());
        // The format is a bracketed time stamp with milliseconds, then "(file@line function)", a
        // space and the formatted message.
        const QRegularExpression first(QStringLiteral(
            "^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] \\(service/Trd\\.cpp@42 SlotTaskStart\\) value 7, name queue .$"));
        QVERIFY2(first.match(QString::fromLocal8Bit(lines[0])).hasMatch(), lines[0].constData());
        // Only the file and function are checked for the macro line, because the line number of
        // the VLOG call moves with any edit above it.
        QVERIFY2(lines[1].contains(QByteArray("tst_DebugLog.cpp@")) && lines[1].endsWith(" lineFormatAndPlace) second 3"),
                 lines[1].constData());
    }

    void noLocationNoFile()
    {
        TestRoot root;
        // A default LogLocation has nowhere to write: even enabled, the logger reports no file
        // name.
        SetLogLocation(LogLocation());
        SetLogEnable(true);
        WriteStringLog("x.cpp", 1, "f", "nowhere");
        QVERIFY(CurrentLogFileName().isEmpty());
        // The root stays empty, so not even a log directory is created.
        QVERIFY(QDir(root.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    // Starting a file keeps the newest nine of the location's earlier files, ordered by the
    // time stamp and roll-over index in their names (index 10 after index 9); files of
    // another prefix and other names stay.
    void oldFilesPrunedToTheLastTen()
    {
        TestRoot root;
        SetLogLocation(LogOptions::ServiceLocation());
        const QString dir = root.root() + QStringLiteral("log/");
        QVERIFY(QDir().mkpath(dir));
        QStringList old;
        // Twelve index-0 files at seconds 00 to 11; arg(i, 2, 10, '0') pads to two digits, so i =
        // 7 gives 000007.
        for (int i = 0; i < 12; ++i)
            old << QStringLiteral("log_srv_20200101_0000%1_0.log").arg(i, 2, 10, QLatin1Char('0'));
        // Two roll-overs of the newest stem. Index 10 must rank after index 9, which a plain text
        // sort would get wrong because "10" sorts before "9".
        old << QStringLiteral("log_srv_20200101_000011_9.log") << QStringLiteral("log_srv_20200101_000011_10.log");
        // These must survive: another prefix, a name that is not a log name, a stamp that is too
        // short, and a name with an extra leading character.
        const QStringList others = {QStringLiteral("log_tool_20200101_000000_0.log"), QStringLiteral("log_srv_notes.txt"),
                                    QStringLiteral("log_srv_2020_0.log"), QStringLiteral("xlog_srv_20200101_000000_0.log")};
        for (const QString& name : old + others)
            QVERIFY(Touch(dir + name));

        // Pruning happens when the new file starts, so every old file exists before logging is
        // enabled.
        SetLogEnable(true);
        WriteStringLog("x.cpp", 1, "f", "new");
        const QString current = QFileInfo(CurrentLogFileName()).fileName();

        // The nine newest earlier files are indexes 10, 9 and 0 of second 11, then seconds 10 down
        // to 5 (3 + 6 = 9). With the new file and the untouched others, that is the whole
        // directory.
        QStringList expected = {QStringLiteral("log_srv_20200101_000011_10.log"), QStringLiteral("log_srv_20200101_000011_9.log"),
                                QStringLiteral("log_srv_20200101_000011_0.log")};
        for (int i = 10; i >= 5; --i)
            expected << QStringLiteral("log_srv_20200101_0000%1_0.log").arg(i, 2, 10, QLatin1Char('0'));
        expected << current << others;
        QStringList present = QDir(dir).entryList(QDir::Files);
        // Both lists are sorted so that the comparison ignores the order in which they were built
        // and listed.
        std::sort(expected.begin(), expected.end());
        std::sort(present.begin(), present.end());
        QCOMPARE(present, expected);
    }

    // A roll-over starts a file too: the location never holds more than ten.
    void rollOverPrunes()
    {
        TestRoot root;
        SetLogLocation(LogOptions::ServiceLocation());
        const QString dir = root.root() + QStringLiteral("log/");
        QVERIFY(QDir().mkpath(dir));
        // Nine old files plus the new one make exactly kKeepLogFiles, so the first write prunes
        // nothing.
        for (int i = 0; i < 9; ++i)
            QVERIFY(Touch(dir + QStringLiteral("log_srv_20200101_00000%1_0.log").arg(i)));
        SetLogEnable(true);
        WriteStringLog("x.cpp", 1, "f", "first");
        QCOMPARE(QDir(dir).entryList(QDir::Files).size(), kKeepLogFiles);
        {
            QFile file(CurrentLogFileName());
            QVERIFY(file.open(QIODevice::ReadWrite));
            // 1048577 is one byte over 1 MiB (1048576), so the next write rolls over to index 1.
            QVERIFY(file.resize(1048577));
        }
        WriteStringLog("x.cpp", 2, "f", "second");
        QVERIFY(CurrentLogFileName().endsWith(QStringLiteral("_1.log")));
        const QStringList present = QDir(dir).entryList(QDir::Files);
        // The roll-over file would be an eleventh, so the oldest (second 0) goes and second 1
        // stays.
        QCOMPARE(present.size(), kKeepLogFiles);
        QVERIFY(!present.contains(QStringLiteral("log_srv_20200101_000000_0.log")));
        QVERIFY(present.contains(QStringLiteral("log_srv_20200101_000001_0.log")));
    }

    void offWritesNothing()
    {
        TestRoot root;
        SetLogLocation(LogOptions::ServiceLocation());
        SetLogEnable(false);
        // While off, a write creates neither a file nor a name, although a location is set.
        WriteStringLog("x.cpp", 1, "f", "nothing %d", 1);
        QVERIFY(CurrentLogFileName().isEmpty());
        QVERIFY(QDir(root.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

        // Switching off after a file was started stops further lines.
        SetLogEnable(true);
        // The name is taken while logging is on, so the file can still be read after it is
        // switched off.
        const QString name = CurrentLogFileName();
        WriteStringLog("x.cpp", 1, "f", "one");
        SetLogEnable(false);
        WriteStringLog("x.cpp", 2, "f", "two");
        // Only the line "one" reached the file: exactly one newline.
        QCOMPARE(ReadAll(name).count('\n'), 1);
    }

    void longMessageCut()
    {
        TestRoot root;
        SetLogLocation(LogOptions::ServiceLocation());
        SetLogEnable(true);
        // The 2000-character argument is far past the limit; the line must keep 1023 of them, then
        // the newline.
        const QByteArray message(2000, 'm');
        WriteStringLog("x.cpp", 1, "f", "%s", message.constData());
        const QByteArray line = ReadAll(CurrentLogFileName());
        QVERIFY(line.endsWith(") " + QByteArray(1023, 'm') + "\n"));
        // No run of 1024 anywhere, so the cut really is at 1023 and not just at the end of the
        // line.
        QVERIFY(!line.contains(QByteArray(1024, 'm')));
    }

    void rollOver_data()
    {
        QTest::addColumn<qint64>("existingSize");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("indexAfter");  // of the line after that
        // Size 0 never rolls. Exactly 1 MiB does not roll for "next line", but that line takes the
        // file over, so "after" goes to index 1. One byte over rolls at once, and the small new
        // file keeps "after".
        QTest::newRow("empty file") << qint64(0) << 0 << 0;
        QTest::newRow("exactly 1 MiB stays") << qint64(1048576) << 0 << 1;
        QTest::newRow("one byte more rolls") << qint64(1048577) << 1 << 1;
    }
    void rollOver()
    {
        QFETCH(qint64, existingSize);
        QFETCH(int, index);
        QFETCH(int, indexAfter);
        TestRoot root;
        SetLogLocation(LogOptions::ServiceLocation());
        SetLogEnable(true);
        // This is the index-0 file whose size the row sets.
        const QString first = CurrentLogFileName();
        {
            QFile file(first);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Opening write-only truncates, and resize then sets the exact byte count, filling
            // with zeros.
            QVERIFY(file.resize(existingSize));
        }
        WriteStringLog("x.cpp", 1, "f", "next line");
        const QString current = CurrentLogFileName();
        QVERIFY2(current.endsWith(QStringLiteral("_%1.log").arg(index)), qPrintable(current));
        QVERIFY(ReadAll(current).endsWith(") next line\n"));
        // After a roll-over the old file keeps exactly its size: the line went only to the new
        // file.
        if (index > 0)
            QCOMPARE(QFileInfo(first).size(), existingSize);

        // The size is checked before each write, so a file ends just above 1 MiB.
        WriteStringLog("x.cpp", 2, "f", "after");
        // In the exactly-1-MiB row the file now holds 1048576 bytes plus "next line", above the
        // limit, so this write rolls to index 1.
        QVERIFY2(CurrentLogFileName().endsWith(QStringLiteral("_%1.log").arg(indexAfter)), qPrintable(CurrentLogFileName()));
        QVERIFY(ReadAll(CurrentLogFileName()).endsWith(") after\n"));
    }

    void newStemStartsAtIndexZero()
    {
        TestRoot root;
        SetLogLocation(LogOptions::ServiceLocation());
        SetLogEnable(true);
        {
            QFile file(CurrentLogFileName());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(1048577));
        }
        // The oversized file makes this write roll to index 1 of the same stem.
        WriteStringLog("x.cpp", 1, "f", "rolled");
        QVERIFY(CurrentLogFileName().endsWith(QStringLiteral("_1.log")));
        // Enabling again starts a new stem at index 0 instead of continuing at 2.
        SetLogEnable(true);
        QVERIFY(CurrentLogFileName().endsWith(QStringLiteral("_0.log")));
    }

private:
    // The XDG_STATE_HOME value saved by init.
    QByteArray m_oldState;
    // Whether XDG_STATE_HOME was set at all when init ran; cleanup unsets it when false.
    bool m_hadState = false;
};

QTEST_GUILESS_MAIN(TestDebugLog)
#include "tst_DebugLog.moc"
