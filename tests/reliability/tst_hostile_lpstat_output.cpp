// lpstat's output as the service meets it on real systems: repeated or odd job lines,
// translated texts, and no lpstat at all. Nothing of this may cancel a job twice, cancel
// one that was not seen printing, or count a queue as printing.
#include "CupsLpstat.h"
#include "FakeCommandDir.h"
#include "JobStatusParser.h"

#include <QtTest>

namespace {

// Builds the previous poll's job list with every id marked printing; each row passes Q-1 this way.
QList<stJobState> Printing(const QStringList& ids)
{
    QList<stJobState> jobs;
    for (const QString& id : ids) {
        stJobState job;
        job.strJobID = id;
        job.iJobStatus = JobStatusParser::JobPrinting;
        jobs << job;
    }
    return jobs;
}

// Restores PATH when the test ends.
class PathGuard
{
public:
    // The old PATH is saved first and put back by the destructor, so it is restored even when a
    // check fails.
    explicit PathGuard(const QString& path) : m_old(qgetenv("PATH")) { qputenv("PATH", path.toLocal8Bit()); }
    ~PathGuard() { qputenv("PATH", m_old); }

private:
    QByteArray m_old;
};

}  // namespace

class TestHostileLpstatOutput : public QObject
{
    Q_OBJECT

private slots:
    void jobListing_data();
    void jobListing();
    void lpstatMissingOrForeign_data();
    void lpstatMissingOrForeign();
};

void TestHostileLpstatOutput::jobListing_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("cancelled");
    QTest::addColumn<QStringList>("printing");

    // A job line of several fields whose first word is the job id; the rows below repeat or alter
    // it.
    const QString job1 = QStringLiteral("Q-1   root   1024   Sat Dec 12 12:43:45 2026\n");
    // A repeated alert under one job still yields one cancel.
    QTest::newRow("alerts line twice under one job")
        << job1 + "\tStatus: Processing\n\tAlerts: job-canceled-by-user\n\tAlerts: job-canceled-by-user\n"
        << QStringList{QStringLiteral("Q-1")} << QStringList();
    // A job listed twice is cancelled once.
    QTest::newRow("job listed twice, cancelled in both")
        << job1 + "\tAlerts: job-canceled-by-user\n" + job1 + "\tAlerts: job-canceled-by-user\n"
        << QStringList{QStringLiteral("Q-1")} << QStringList();
    // The short line for Q-2 ahead of the long form of Q-1 must not hide Q-1's alert.
    QTest::newRow("short list before the long form")
        << job1 + "Q-2   root   10   Sat Dec 12 12:44:45 2026\n" + job1 + "\tAlerts: job-canceled-by-user\n"
        << QStringList{QStringLiteral("Q-1")} << QStringList();
    // Q-9 was not printing before, so its cancel alert is ignored.
    QTest::newRow("cancelled job never seen printing")
        << QStringLiteral("Q-9   root   1024   Sat Dec 12 12:43:45 2026\n\tAlerts: job-canceled-by-user\n")
        << QStringList() << QStringList();
    // Translated keys are not recognised, so nothing is cancelled and Q-1 is not kept as printing.
    QTest::newRow("German texts") << job1 + "\tStatus: Verarbeitung\n\tAlarme: job-canceled-by-user\n"
                                  << QStringList() << QStringList();
    // The three-word line is not taken as a new job, so the printing alert that follows stays with
    // Q-1.
    QTest::newRow("job line of three words keeps the job before")
        << job1 + "Q-2 root 10\n\tAlerts: job-printing\n" << QStringList() << QStringList{QStringLiteral("Q-1")};
    // fromLatin1 maps each byte to one character, so bytes such as 0x7f and 0xff reach the parser
    // unchanged.
    QTest::newRow("binary junk") << QString::fromLatin1("\x01\x02\t\x7f\xff\n\t\n\n") << QStringList() << QStringList();
}

void TestHostileLpstatOutput::jobListing()
{
    QFETCH(QString, output);
    QFETCH(QStringList, cancelled);
    QFETCH(QStringList, printing);
    const QStringList lines = CupsLpstat::SplitLines(output.toUtf8());
    // Q-1 printing in the previous pass is the state from which every row's cancels are judged.
    const JobStatusParser::Result result = JobStatusParser::Parse(lines, Printing({QStringLiteral("Q-1")}));
    QCOMPARE(result.cancelJobIds, cancelled);
    QStringList ids;
    for (const stJobState& job : result.listJob)
        ids << job.strJobID;
    QCOMPARE(ids, printing);
}

void TestHostileLpstatOutput::lpstatMissingOrForeign_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QByteArray>("output");

    // No fake command is installed, so the search path holds no lpstat.
    QTest::newRow("no lpstat in PATH") << false << QByteArray();
    QTest::newRow("German") << true << QByteArray("Drucker Q druckt jetzt Q-1.  aktiviert seit heute\n"
                                                  "Q-1   root   1024   Sa 12 Dez 2026\n"
                                                  "\tStatus: Verarbeitung\n\tAlarme: job-canceled-by-user\n");
    // The explicit length of 13 keeps the embedded NUL bytes.
    QTest::newRow("lpstat prints junk") << true << QByteArray("\xff\xfe\x00\x01 printer\n\n", 13);
}

void TestHostileLpstatOutput::lpstatMissingOrForeign()
{
    QFETCH(bool, installed);
    QFETCH(QByteArray, output);
    FakeCommandDir commands;
    if (installed)
        QVERIFY(commands.addCommand(QStringLiteral("lpstat"), output));
    // PATH is set to the fake directory's search path for this row only.
    PathGuard path(commands.searchPath(false));

    const QString line = CupsLpstat::QueueStatusLine(QStringLiteral("Q"));
    // With no lpstat, German text or junk, the queue must never count as printing.
    QVERIFY(!JobStatusParser::QueueLineSaysPrinting(line, QStringLiteral("Q")));
    const JobStatusParser::Result result = JobStatusParser::Parse(
        CupsLpstat::JobListing(QStringLiteral("root"), QStringLiteral("Q")), Printing({QStringLiteral("Q-1")}));
    QVERIFY(result.cancelJobIds.isEmpty());
    QVERIFY(result.listJob.isEmpty());
    // The fake lpstat must have been asked about queue Q.
    if (installed)
        QVERIFY(commands.sawArgument(QStringLiteral("lpstat"), QStringLiteral("Q")));
}

QTEST_GUILESS_MAIN(TestHostileLpstatOutput)
#include "tst_hostile_lpstat_output.moc"
