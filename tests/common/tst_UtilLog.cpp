// The file logger: line format, switching off, message cut and roll-over.
#include "ProgramKind.h"
#include "TestRoot.h"
#include "UtilLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

Q_DECLARE_METATYPE(ProgramKind)

namespace {

// A file that cannot be opened reads as empty, so a missing log fails a comparison instead of
// stopping the test.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestUtilLog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls cleanup after every test function, so each test starts with the log off and
    // the Service kind.
    void cleanup()
    {
        SetLogEnable(false);
        SetProgramKind(ProgramKind::Service);
    }

    // Directory and prefix per program kind, both relative to TestRoot's root: the service writes
    // log/log_srv, the tool writes tool/log_tool.
    void lineFormatAndPlace_data()
    {
        QTest::addColumn<ProgramKind>("kind");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("service") << ProgramKind::Service << "log" << "log_srv";
        QTest::newRow("tool") << ProgramKind::Tool << "tool" << "log_tool";
    }
    void lineFormatAndPlace()
    {
        QFETCH(ProgramKind, kind);
        QFETCH(QString, directory);
        QFETCH(QString, prefix);
        TestRoot root;
        SetProgramKind(kind);
        SetLogEnable(true);

        const QString name = CurrentLogFileName();
        const QFileInfo info(name);
        // Both sides are made canonical so that a symbolic link in the temporary root cannot make
        // equal directories compare unequal.
        QCOMPARE(QDir(info.absolutePath()).canonicalPath(), QDir(root.root() + directory).canonicalPath());
        // The name is the prefix, eight digits, six digits and index 0, which marks the first file
        // of a stem.
        QVERIFY2(QRegularExpression("^" + prefix + "_\\d{8}_\\d{6}_0\\.log$").match(info.fileName()).hasMatch(),
                 qPrintable(info.fileName()));

        // The byte \xE4 is matched by "." in the pattern below, so the test does not depend on how
        // the local encoding reads it.
        WriteStringLog("service/Trd.cpp", 42, "SlotTaskStart", "value %d, name %s", 7, "queue \xE4");
        // VLOG fills in the source file and function itself, so the second line is checked for
        // this file and this test's name.
        VLOG("second %lu", 3UL);
        const QList<QByteArray> lines = ReadAll(name).split('\n');
        // Two lines, each ending in a newline, split into three parts, the last of them empty.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[2].isEmpty());
        const QRegularExpression first(QStringLiteral(
            "^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] \\(service/Trd\\.cpp@42 SlotTaskStart\\) value 7, name queue .$"));
        QVERIFY2(first.match(QString::fromLocal8Bit(lines[0])).hasMatch(), lines[0].constData());
        QVERIFY2(lines[1].contains(QByteArray("tst_UtilLog.cpp@")) && lines[1].endsWith(" lineFormatAndPlace) second 3"),
                 lines[1].constData());
    }

    void offWritesNothing()
    {
        TestRoot root;
        SetLogEnable(false);
        WriteStringLog("x.cpp", 1, "f", "nothing %d", 1);
        QVERIFY(CurrentLogFileName().isEmpty());
        // With the log off, no file name is chosen and nothing is created under the root.
        QVERIFY(QDir(root.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

        // Switching off after a file was started stops further lines.
        SetLogEnable(true);
        const QString name = CurrentLogFileName();
        WriteStringLog("x.cpp", 1, "f", "one");
        SetLogEnable(false);
        WriteStringLog("x.cpp", 2, "f", "two");
        // Only "one" reached the file; "two" was written after the switch-off.
        QCOMPARE(ReadAll(name).count('\n'), 1);
    }

    void longMessageCut()
    {
        TestRoot root;
        SetLogEnable(true);
        // A 2000-byte message is cut so that exactly 1023 of its bytes remain, ending the line.
        const QByteArray message(2000, 'm');
        WriteStringLog("x.cpp", 1, "f", "%s", message.constData());
        const QByteArray line = ReadAll(CurrentLogFileName());
        QVERIFY(line.endsWith(") " + QByteArray(1023, 'm') + "\n"));
        QVERIFY(!line.contains(QByteArray(1024, 'm')));
    }

    // Each row gives the size the first file is padded to, the index of the file that takes the
    // next line, and the index after that. At exactly 1048576 bytes the line still goes to _0,
    // which pushes it over, so "after" goes to _1. At 1048577 bytes the very next line rolls to
    // _1, and the short "after" stays there.
    void rollOver_data()
    {
        QTest::addColumn<qint64>("existingSize");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("indexAfter");  // of the line after that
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
        SetLogEnable(true);
        const QString first = CurrentLogFileName();
        {
            QFile file(first);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // resize pads the file before any write, so the logger's size check sees the padded
            // size.
            QVERIFY(file.resize(existingSize));
        }
        WriteStringLog("x.cpp", 1, "f", "next line");
        const QString current = CurrentLogFileName();
        QVERIFY2(current.endsWith(QStringLiteral("_%1.log").arg(index)), qPrintable(current));
        QVERIFY(ReadAll(current).endsWith(") next line\n"));
        // A rolled file is left as it was, with no line added.
        if (index > 0)
            QCOMPARE(QFileInfo(first).size(), existingSize);

        // The size is checked before each write, so a file ends just above 1 MiB.
        WriteStringLog("x.cpp", 2, "f", "after");
        QVERIFY2(CurrentLogFileName().endsWith(QStringLiteral("_%1.log").arg(indexAfter)), qPrintable(CurrentLogFileName()));
        QVERIFY(ReadAll(CurrentLogFileName()).endsWith(") after\n"));
    }

    void newStemStartsAtIndexZero()
    {
        TestRoot root;
        SetLogEnable(true);
        {
            QFile file(CurrentLogFileName());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(1048577));
        }
        WriteStringLog("x.cpp", 1, "f", "rolled");
        QVERIFY(CurrentLogFileName().endsWith(QStringLiteral("_1.log")));
        // Enabling again starts a new stem, whose index restarts at 0 even though the last file
        // was _1.
        SetLogEnable(true);
        QVERIFY(CurrentLogFileName().endsWith(QStringLiteral("_0.log")));
    }
};

QTEST_GUILESS_MAIN(TestUtilLog)
#include "tst_UtilLog.moc"
