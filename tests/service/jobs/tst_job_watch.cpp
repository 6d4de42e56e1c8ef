// The job rule of the status worker: which jobs print, and which printing job the user
// cancelled (one printer cancel each), from the scheduler's active jobs and the final
// state of jobs that left them.
#include "CupsJobWatch.h"

#include <QtTest>

namespace {

// Builds a job on the fixed queue "Q"; reasons default to none, so state alone decides unless a
// row passes reasons.
CupsJob Job(int id, CupsJobState state, const QStringList& reasons = {})
{
    CupsJob job;
    job.id = id;
    job.queue = QStringLiteral("Q");
    job.state = state;
    job.reasons = reasons;
    return job;
}

// Stands in for the previous pass's result: each id becomes a decimal string marked JobPrinting,
// which Ids turns back into ints for comparing.
QList<stJobState> Printing(const QList<int>& ids)
{
    QList<stJobState> jobs;
    for (int id : ids)
        jobs.append({QString::number(id), CupsJobWatch::JobPrinting});
    return jobs;
}

QList<int> Ids(const QList<stJobState>& jobs)
{
    QList<int> ids;
    for (const stJobState& job : jobs)
        ids.append(job.strJobID.toInt());
    return ids;
}

// The user-cancel reason shared by the cancel rows; row 6 appends a further reason to it with +.
const QStringList kCanceled{QStringLiteral("job-canceled-by-user")};

}  // namespace

// QTest::addColumn and QFETCH need these types registered as metatypes.
Q_DECLARE_METATYPE(CupsJob)
Q_DECLARE_METATYPE(QList<CupsJob>)

class TestJobWatch : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
};

void TestJobWatch::check_data()
{
    // Columns: active jobs now, ids printing in the previous pass, final states for the lookup,
    // whether the lookup times out, then the expected printing ids (in order) and cancel ids.
    QTest::addColumn<QList<CupsJob>>("active");
    QTest::addColumn<QList<int>>("previous");
    // Final states of jobs that left the active list; a job missing here is unknown to
    // CUPS; "unanswered": the scheduler does not answer at all.
    QTest::addColumn<QList<CupsJob>>("finished");
    QTest::addColumn<bool>("unanswered");
    QTest::addColumn<QList<int>>("printing");
    QTest::addColumn<QList<int>>("cancels");

    const QList<CupsJob> none;
    QTest::newRow("processing job prints")
        << QList<CupsJob>{Job(1, CupsJobState::Processing)} << QList<int>{} << none << false << QList<int>{1}
        << QList<int>{};
    QTest::newRow("pending and held jobs do not print")
        << QList<CupsJob>{Job(2, CupsJobState::Pending), Job(3, CupsJobState::Held, {QStringLiteral("job-hold-until-specified")})}
        << QList<int>{} << none << false << QList<int>{} << QList<int>{};
    // State alone is not the rule: job 4 is Stopped and job 5 Pending, yet their reasons make both
    // count as printing, in the active list's order.
    QTest::newRow("reasons say printing")
        << QList<CupsJob>{Job(4, CupsJobState::Stopped, {QStringLiteral("job-printing")}),
                          Job(5, CupsJobState::Pending, {QStringLiteral("processing-to-stop-point")})}
        << QList<int>{} << none << false << QList<int>{4, 5} << QList<int>{};
    // Still active but cancelled by the user after being seen printing: one cancel, and it no
    // longer counts as printing.
    QTest::newRow("printing job cancelled, still stopping in CUPS")
        << QList<CupsJob>{Job(6, CupsJobState::Processing, kCanceled + QStringList{QStringLiteral("processing-to-stop-point")})}
        << QList<int>{6} << none << false << QList<int>{} << QList<int>{6};
    // Same reasons as row 6, but job 7 was not in the previous list, so no cancel is sent.
    QTest::newRow("cancelled job never seen printing")
        << QList<CupsJob>{Job(7, CupsJobState::Processing, kCanceled)} << QList<int>{} << none << false
        << QList<int>{} << QList<int>{};
    QTest::newRow("printing job left the list cancelled by the user")
        << none << QList<int>{8} << QList<CupsJob>{Job(8, CupsJobState::Canceled, kCanceled)} << false
        << QList<int>{} << QList<int>{8};
    QTest::newRow("printing job completed")
        << none << QList<int>{9} << QList<CupsJob>{Job(9, CupsJobState::Completed, {QStringLiteral("job-completed-successfully")})}
        << false << QList<int>{} << QList<int>{};
    QTest::newRow("printing job aborted by the system")
        << none << QList<int>{10} << QList<CupsJob>{Job(10, CupsJobState::Aborted, {QStringLiteral("aborted-by-system")})}
        << false << QList<int>{} << QList<int>{};
    QTest::newRow("printing job forgotten by CUPS")
        << none << QList<int>{11} << none << false << QList<int>{} << QList<int>{};
    // A timed-out lookup keeps job 12 in the printing list, so the next pass asks for it again.
    QTest::newRow("scheduler does not answer for the final state: asked again later")
        << none << QList<int>{12} << none << true << QList<int>{12} << QList<int>{};
    // Trace: 13 stays active and processing, so it prints; 15 is pending; 14 left the list and is
    // found Canceled by the user, so 14 alone is cancelled.
    QTest::newRow("one printing, one cancelled, one new pending")
        << QList<CupsJob>{Job(13, CupsJobState::Processing), Job(15, CupsJobState::Pending)} << QList<int>{13, 14}
        << QList<CupsJob>{Job(14, CupsJobState::Canceled, kCanceled)} << false << QList<int>{13} << QList<int>{14};
}

void TestJobWatch::check()
{
    QFETCH(QList<CupsJob>, active);
    QFETCH(QList<int>, previous);
    QFETCH(QList<CupsJob>, finished);
    QFETCH(bool, unanswered);
    QFETCH(QList<int>, printing);
    QFETCH(QList<int>, cancels);

    QList<int> asked;
    // Records every id asked for, then answers TimedOut for the whole row, the row's final state
    // for that id, or NotFound.
    auto lookup = [&](int id) {
        asked.append(id);
        CupsReply<CupsJob> reply;
        if (unanswered) {
            reply.error = {CupsError::TimedOut, QStringLiteral("no answer")};
            return reply;
        }
        for (const CupsJob& job : finished) {
            if (job.id == id) {
                reply.value = job;
                return reply;
            }
        }
        reply.error = {CupsError::NotFound, QStringLiteral("gone")};
        return reply;
    };
    const CupsJobWatch::Result result = CupsJobWatch::Check(active, Printing(previous), lookup);
    QCOMPARE(Ids(result.listJob), printing);
    QCOMPARE(result.cancelJobIds, cancels);
    // Only jobs that left the active list are asked for, each once.
    for (int id : asked) {
        QVERIFY2(previous.contains(id), qPrintable(QStringLiteral("job %1 was not printing").arg(id)));
        QVERIFY2(asked.count(id) == 1, qPrintable(QStringLiteral("job %1 asked for %2 times").arg(id).arg(asked.count(id))));
        for (const CupsJob& job : active)
            QVERIFY2(job.id != id, qPrintable(QStringLiteral("job %1 is still active").arg(id)));
    }

    // The next check with the same scheduler state sends no second cancel.
    const CupsJobWatch::Result again = CupsJobWatch::Check(active, result.listJob, lookup);
    QVERIFY(again.cancelJobIds.isEmpty());
}

// Runs the test with a core application only, without a GUI.
QTEST_GUILESS_MAIN(TestJobWatch)
#include "tst_job_watch.moc"
