// Classification of lpstat's job listing and of its queue status line.
#include "CupsLpstat.h"
#include "JobStatusParser.h"

#include <QtTest>

namespace {

// "id" or "id:status" entries; a bare id is a job seen printing.
QList<stJobState> Jobs(const QStringList& entries)
{
    // Builds the jobs of the previous pass. The text before the first colon is the id and the text
    // after it the status as an integer; a bare id gets JobPrinting, and an empty entry yields a
    // printing job with an empty id.
    QList<stJobState> jobs;
    for (const QString& entry : entries) {
        stJobState job;
        job.strJobID = entry.section(QLatin1Char(':'), 0, 0);
        job.iJobStatus = entry.contains(QLatin1Char(':')) ? entry.section(QLatin1Char(':'), 1).toInt()
                                                          : JobStatusParser::JobPrinting;
        jobs << job;
    }
    return jobs;
}

// Job ids in list order, so the checks compare order too.
QStringList Ids(const QList<stJobState>& jobs)
{
    QStringList ids;
    for (const stJobState& job : jobs)
        ids << job.strJobID;
    return ids;
}

// Job lines in the long listing's layout: id, user, size and date. The row "short line does not
// start a job" expects a line with only three fields not to count as one.
const QString kJob1 = QStringLiteral("Q-1                  root           1024   Sat Dec 12 12:43:45 2026");
const QString kJob2 = QStringLiteral("Q-2                  anna           2048   Sat Dec 12 12:44:10 2026");

}  // namespace

class TestJobParser : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void printingLine_data();
    void printingLine();
    void splitLines();
    void jobsOfEncodedQueue_data();
    void jobsOfEncodedQueue();
};

// Columns: the listing, the jobs known from the previous pass, the ids expected still printing,
// and the ids expected to get a cancel.
void TestJobParser::parse_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("previous");
    QTest::addColumn<QStringList>("printing");
    QTest::addColumn<QStringList>("cancels");

    QTest::newRow("printing job kept")
        << QStringList{kJob1, "\tStatus: Sending data to printer.", "\tAlerts: job-printing", "\tqueued for Q"}
        << QStringList() << QStringList{"Q-1"} << QStringList();
    // A cancel is expected only for a job the previous pass saw printing that now carries
    // job-canceled-by-user. The next two rows show an unseen job and a status-0 job getting none.
    QTest::newRow("printing job cancelled by the user")
        << QStringList{kJob1, "\tStatus: ", "\tAlerts: job-canceled-by-user", "\tqueued for Q"}
        << QStringList{"Q-1"} << QStringList() << QStringList{"Q-1"};
    QTest::newRow("cancelled before any check saw it printing")
        << QStringList{kJob1, "\tAlerts: job-canceled-by-user"} << QStringList() << QStringList() << QStringList();
    QTest::newRow("cancelled job that was only waiting before")
        << QStringList{kJob1, "\tAlerts: job-canceled-by-user"} << QStringList{"Q-1:0"} << QStringList()
        << QStringList();
    // With printing and canceled alerts on one job, printing wins and no cancel is issued.
    QTest::newRow("printing and cancelled together counts as printing")
        << QStringList{kJob1, "\tAlerts: job-printing job-canceled-by-user"} << QStringList{"Q-1"}
        << QStringList{"Q-1"} << QStringList();
    QTest::newRow("waiting job not kept")
        << QStringList{kJob1, "\tAlerts: none"} << QStringList() << QStringList() << QStringList();
    QTest::newRow("stop point counts as printing")
        << QStringList{kJob1, "\tAlerts: processing-to-stop-point"} << QStringList() << QStringList{"Q-1"}
        << QStringList();
    // A Status line beginning with Processing makes the job printing whatever its alert. The next
    // rows show that the alert alone does not, and that the flag ends at the next job line.
    QTest::newRow("Processing status with another alert")
        << QStringList{kJob1, "\tStatus: Processing page 2", "\tAlerts: job-hold-until-specified"} << QStringList()
        << QStringList{"Q-1"} << QStringList();
    QTest::newRow("another alert without Processing")
        << QStringList{kJob1, "\tAlerts: job-hold-until-specified"} << QStringList() << QStringList()
        << QStringList();
    QTest::newRow("Processing does not carry over to the next job")
        << QStringList{kJob1, "\tStatus: Processing", "\tAlerts: job-printing", kJob2,
                       "\tAlerts: job-hold-until-specified"}
        << QStringList() << QStringList{"Q-1"} << QStringList();
    // The short line is not a job line, so the job-printing alert after it still belongs to Q-1.
    QTest::newRow("short line does not start a job")
        << QStringList{kJob1, "\tAlerts: none", "Q-2 anna 2048", "\tAlerts: job-printing"} << QStringList()
        << QStringList{"Q-1"} << QStringList();
    QTest::newRow("only the cancelled one of two jobs")
        << QStringList{kJob1, "\tAlerts: job-canceled-by-user", kJob2, "\tAlerts: job-printing"}
        << QStringList{"Q-1", "Q-2"} << QStringList{"Q-2"} << QStringList{"Q-1"};
    QTest::newRow("user's short list before the long one")
        << QStringList{"Other-4              root           1024   Sat Dec 12 12:40:00 2026", kJob1,
                       "\tStatus: Sending data to printer.", "\tAlerts: job-printing"}
        << QStringList() << QStringList{"Q-1"} << QStringList();
    // Keywords with a full-width colon are recognized, while the German row expects its keywords
    // not to be.
    QTest::newRow("Chinese keywords")
        << QStringList{kJob1, QString::fromUtf8("\t状态：Processing"), QString::fromUtf8("\t警告：job-canceled-by-user")}
        << QStringList{"Q-1"} << QStringList() << QStringList{"Q-1"};
    QTest::newRow("German output is not understood")
        << QStringList{kJob1, "\tStatus: Daten werden gesendet", "\tAlarme: job-printing"} << QStringList()
        << QStringList() << QStringList();
    // An alert before any job line lands on a job with an empty id, and the expected result keeps
    // that empty id as printing.
    QTest::newRow("alerts before any job line")
        << QStringList{"\tAlerts: job-printing"} << QStringList{""} << QStringList{""} << QStringList();
    // Empty output yields no jobs and no cancels, dropping what the previous pass knew.
    QTest::newRow("empty output forgets the jobs") << QStringList() << QStringList{"Q-1"} << QStringList()
                                                   << QStringList();
}

void TestJobParser::parse()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, previous);
    QFETCH(QStringList, printing);
    QFETCH(QStringList, cancels);

    // Every kept job must be marked JobPrinting, whatever status it had before.
    const JobStatusParser::Result result = JobStatusParser::Parse(lines, Jobs(previous));
    QCOMPARE(Ids(result.listJob), printing);
    for (const stJobState& job : result.listJob)
        QCOMPARE(job.iJobStatus, int(JobStatusParser::JobPrinting));
    QCOMPARE(result.cancelJobIds, cancels);
}

void TestJobParser::printingLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("queue");
    QTest::addColumn<bool>("printing");

    QTest::newRow("idle") << "printer Q is idle.  enabled since Sat Dec 12 12:43:45 2026" << "Q" << false;
    QTest::newRow("printing") << "printer Q now printing Q-1.  enabled since Sat Dec 12 2026" << "Q" << true;
    QTest::newRow("queue named after the keyword, idle")
        << "printer printing-room is idle.  enabled since" << "printing-room" << false;
    // The keyword in a queue's own name must not count: "printing-room is idle" is false while
    // "printing now printing" is true.
    QTest::newRow("queue named after the keyword, printing")
        << "printer printing now printing printing-3.  enabled since" << "printing" << true;
    QTest::newRow("Chinese") << QString::fromUtf8("打印机 Q 正在打印 Q-1。") << "Q" << true;
    QTest::newRow("no output") << "" << "Q" << false;
}

void TestJobParser::printingLine()
{
    QFETCH(QString, line);
    QFETCH(QString, queue);
    QFETCH(bool, printing);
    QCOMPARE(JobStatusParser::QueueLineSaysPrinting(line, queue), printing);
}

// CRLF and LF both end a line, and an empty line in the middle is kept. A trailing newline adds no
// empty last entry, and the raw bytes are expected to read as UTF-8.
void TestJobParser::splitLines()
{
    QCOMPARE(CupsLpstat::SplitLines(""), QStringList());
    QCOMPARE(CupsLpstat::SplitLines("a\r\n\tb\n\nc"), (QStringList{"a", "\tb", "", "c"}));
    QCOMPARE(CupsLpstat::SplitLines(QByteArray("B\xc3\xbcro-1 x\n")), QStringList{QString::fromUtf8("Büro-1 x")});
}

// Columns: the queue name, the form of it expected in job ids, an lpstat listing, and the lines
// that should survive filtering to that queue.
void TestJobParser::jobsOfEncodedQueue_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QString>("jobIdName");
    QTest::addColumn<QStringList>("listing");
    QTest::addColumn<QStringList>("kept");

    const QString enc = QStringLiteral("B%C3%BCro%E6%89%93");
    const QString own = enc + QStringLiteral("-7   root   1024   Sat Dec 12 12:43:45 2026");
    const QString other = QStringLiteral("Office-3   root   1024   Sat Dec 12 12:43:45 2026");
    const QString longer = enc + QStringLiteral("x-2   root   1024   Sat Dec 12 12:43:45 2026");
    // Only the job of this queue and its tab-indented lines survive. Tab lines after another
    // queue's job go with that job.
    QTest::newRow("own job kept with its tab lines, other queues dropped")
        << QString::fromUtf8("Büro打") << enc
        << QStringList{other, "\tAlerts: job-printing", own, "\tStatus: x", "\tAlerts: job-printing", other,
                       "\tAlerts: job-canceled-by-user"}
        << QStringList{own, "\tStatus: x", "\tAlerts: job-printing"};
    // A job id matches only when the encoded name is followed directly by the dash, so "x-2" after
    // it belongs to a different queue.
    QTest::newRow("a queue whose encoded name starts with ours is another queue")
        << QString::fromUtf8("Büro打") << enc << QStringList{longer, "\tAlerts: job-printing"} << QStringList();
    QTest::newRow("blank and per-cent sign are encoded")
        << QStringLiteral("A B%") << QStringLiteral("A%20B%25")
        << QStringList{"A%20B%25-1 root 1 x", "\tAlerts: none"} << QStringList{"A%20B%25-1 root 1 x", "\tAlerts: none"};
    QTest::newRow("tab lines before the first job are dropped")
        << QString::fromUtf8("Ü") << QStringLiteral("%C3%9C") << QStringList{"\tAlerts: job-printing"}
        << QStringList();
}

void TestJobParser::jobsOfEncodedQueue()
{
    QFETCH(QString, queue);
    QFETCH(QString, jobIdName);
    QFETCH(QStringList, listing);
    QFETCH(QStringList, kept);
    // The name conversion and the filter are checked together, and the filter is given the
    // converted name.
    QCOMPARE(CupsLpstat::JobIdQueueName(queue), jobIdName);
    QCOMPARE(CupsLpstat::KeepJobsOfQueue(listing, jobIdName), kept);
    // Plain names are passed to lpstat unchanged.
    QCOMPARE(CupsLpstat::JobIdQueueName(QStringLiteral("Q$(x)`y`;&|*!~'\"")), QStringLiteral("Q$(x)`y`;&|*!~'\""));
}

QTEST_GUILESS_MAIN(TestJobParser)
#include "tst_job_parser.moc"
