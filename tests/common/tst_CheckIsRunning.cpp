// The process counting rule of the single-instance guard.
#include "CheckIsRunning.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using ProcEntries = QList<QPair<QString, QByteArray>>;  // directory name, contents of its comm file

// Builds a fake process table in a temporary directory, with one numbered directory per process
// and an optional comm file in each. It then checks the counts from CountProcessesNamed.
class TestCheckIsRunning : public QObject
{
    Q_OBJECT

private slots:
    void countProcesses_data()
    {
        QTest::addColumn<ProcEntries>("entries");
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("count");

        QTest::newRow("one process") << ProcEntries{{"100", "printer-service\n"}, {"101", "bash\n"}}
                                     << "printer-service" << 1;
        QTest::newRow("two processes") << ProcEntries{{"100", "printer-service\n"}, {"2200", "printer-service\n"}}
                                       << "printer-service" << 2;
        // Matching ignores letter case on both sides.
        QTest::newRow("other letter case") << ProcEntries{{"7", "Printer-Tool\n"}, {"8", "PRINTER-TOOL\n"}}
                                           << "printer-tool" << 2;
        // The program name is cut to 15 characters, the kernel's comm length, before comparing, so
        // "printer-service-debug" becomes "printer-service".
        QTest::newRow("long name compared by 15 characters")
            << ProcEntries{{"31", "printer-service\n"}} << "printer-service-debug" << 1;
        // Names must match as a whole. A comm that contains the program name, starts with it or is
        // a prefix of it does not count.
        QTest::newRow("name only contains the program name")
            << ProcEntries{{"40", "my-printer-tool\n"}, {"41", "printer-tool2\n"}, {"42", "printer\n"}}
            << "printer-tool" << 0;
        // Only all-digit directory names count as processes. "self", "net" and "12abc" are
        // skipped, which leaves 9.
        QTest::newRow("non-numeric directories ignored")
            << ProcEntries{{"self", "printer-tool\n"}, {"12abc", "printer-tool\n"}, {"net", "printer-tool\n"}, {"9", "printer-tool\n"}}
            << "printer-tool" << 1;
        // A null QByteArray makes the loop below skip writing comm, so this directory has no comm
        // file.
        QTest::newRow("process without comm") << ProcEntries{{"50", QByteArray()}} << "printer-tool" << 0;
        // The comm contents end at the first NUL. These 17 bytes hold "printer-tool", a NUL and
        // trailing junk, which still count as a match.
        QTest::newRow("comm without newline, trailing NUL") << ProcEntries{{"51", QByteArray("printer-tool\0junk", 17)}}
                                                            << "printer-tool" << 1;
        // An empty program name matches nothing, not even a comm that holds only a newline.
        QTest::newRow("empty program name") << ProcEntries{{"60", "\n"}} << "" << 0;
    }
    void countProcesses()
    {
        QFETCH(ProcEntries, entries);
        QFETCH(QString, program);
        QFETCH(int, count);

        QTemporaryDir proc;
        QVERIFY(proc.isValid());
        for (const auto& entry : entries) {
            const QString dir = proc.filePath(entry.first);
            QVERIFY(QDir().mkpath(dir));
            if (entry.second.isNull())
                continue;
            QFile comm(dir + QStringLiteral("/comm"));
            QVERIFY(comm.open(QIODevice::WriteOnly));
            comm.write(entry.second);
        }
        // This plain file has a numeric name and holds the program name, yet the expected counts
        // leave it out. Only directories are looked into.
        QFile stray(proc.filePath(QStringLiteral("123")));  // a plain file with a numeric name
        QVERIFY(stray.open(QIODevice::WriteOnly));
        stray.write(program.toLatin1());
        stray.close();
        QCOMPARE(CountProcessesNamed(proc.path(), program), count);
        // A process-table path that does not exist yields zero rather than an error.
        QCOMPARE(CountProcessesNamed(proc.path() + QStringLiteral("/missing"), program), 0);
    }

    // On the real process table this test program runs exactly once.
    void thisProcessRunsOnce()
    {
        // With that single match in the real /proc, CheckIsRunning must return false.
        QCOMPARE(CountProcessesNamed(QStringLiteral("/proc"), QCoreApplication::applicationName()), 1);
        QVERIFY(!CheckIsRunning());
    }
};

QTEST_GUILESS_MAIN(TestCheckIsRunning)
#include "tst_CheckIsRunning.moc"
