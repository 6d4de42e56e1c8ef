// The status workers' shared view of the scheduler while workers follow queues: it wakes
// exactly the workers whose queue changed, within about a second of the event, it asks the
// scheduler for nothing but its events while nothing changes, ten times a second while a
// job prints and once a second otherwise, it keeps the final state of a printing job that
// the user cancelled for the workers, it renews its subscription before the lease ends, it
// finds its way back after the scheduler restarted, and where the site's policy refuses
// subscriptions it fetches the lists on every look.
//
// The view's regular full refetch is turned off here, so that only the events can wake
// a follower.
#include "CupsJobWatch.h"
#include "CupsSchedulerView.h"
#include "CupsServer.h"
#include "SchedulerSubscriptions.h"
#include "SchedulerViewProbe.h"
#include "TestRoot.h"
#include "WorkerBase.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <memory>

namespace {

// A change reaches its followers at the next look: within a second while nothing prints.
constexpr int kWakeMs = 1500;

CupsSchedulerView::Timing EventsOnly()
{
    CupsSchedulerView::Timing timing;
    timing.feed.fullLookMs = 24 * 3600 * 1000;
    return timing;
}

bool HasPrintingJob(const CupsReply<QList<CupsJob>>& jobs, int id)
{
    for (const CupsJob& job : jobs.value) {
        if (job.id == id && CupsJobWatch::IsPrinting(job))
            return true;
    }
    return false;
}

}  // namespace

class TestSchedulerView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void wakesOnlyTheFollowersOfAChangedQueue();
    void looksOftenOnlyWhileAJobPrints();
    void renewsTheSubscriptionBeforeItsLeaseEnds();
    void followsTheSchedulerThroughARestart_data();
    void followsTheSchedulerThroughARestart();
    void refusedSubscriptionsFallBackToFetchingEveryLook();

private:
    // A job submitted to queue wakes the worker that follows it and shows in the view.
    void jobReachesFollower(CupsSchedulerView& view, WorkerBase& worker, const QString& queue)
    {
        m_cups->setUsbHold(true);
        const int job = m_cups->submitJob(queue, "job\n");
        QVERIFY(job > 0);
        QVERIFY2(worker.WaitForWake(kWakeMs), "no wake within the look interval");
        QTRY_VERIFY_WITH_TIMEOUT(HasJob(view.ActiveJobs(queue), job), 10000);
        // Cancelled while still held: once released, the job could end before the cancel reaches it.
        const bool cancelled = m_cups->runClient(QStringLiteral("cancel"), {QString::number(job)}).ok();
        m_cups->setUsbHold(false);
        QVERIFY(cancelled);
    }

    std::unique_ptr<TestRoot> m_root;
    std::unique_ptr<CupsServer> m_cups;
};

void TestSchedulerView::initTestCase()
{
    m_root = std::make_unique<TestRoot>();
    m_cups = std::make_unique<CupsServer>(m_root->cupsDir());
    QVERIFY2(m_cups->start(), qPrintable(m_cups->lastError()));
    m_cups->applyToProcessEnvironment();
    for (const char* queue : {"Alpha", "Beta"}) {
        QVERIFY2(m_cups->addQueue(QString::fromLatin1(queue),
                                  QStringLiteral("usb://Varnik/KL2200?serial=") + QString::fromLatin1(queue),
                                  QStringLiteral("Varnik KL2200")),
                 qPrintable(m_cups->lastError()));
    }
}

void TestSchedulerView::cleanupTestCase()
{
    if (m_cups) {
        m_cups->setUsbHold(false);
        m_cups->stop();
    }
    m_cups.reset();
    m_root.reset();
}

void TestSchedulerView::wakesOnlyTheFollowersOfAChangedQueue()
{
    CupsSchedulerView view(EventsOnly());
    WorkerBase alpha;
    WorkerBase beta;
    view.Follow(&alpha, QStringLiteral("Alpha"));
    view.Follow(&beta, QStringLiteral("Beta"));
    // Both are woken once the view first knows their queues.
    QVERIFY(alpha.WaitForWake(10000));
    QVERIFY(beta.WaitForWake(10000));
    QVERIFY(!alpha.WaitForWake(700));
    QVERIFY(!beta.WaitForWake(1));

    m_cups->setUsbHold(true);
    const int job = m_cups->submitJob(QStringLiteral("Alpha"), "one\n");
    QVERIFY2(job > 0, qPrintable(m_cups->lastError()));
    QVERIFY(alpha.WaitForWake(kWakeMs));
    QTRY_VERIFY_WITH_TIMEOUT(view.QueueState(QStringLiteral("Alpha")).value == CupsQueueState::Processing, 10000);
    QVERIFY(HasJob(view.ActiveJobs(QStringLiteral("Alpha")), job));
    QVERIFY(!beta.WaitForWake(300));
    QVERIFY(view.ActiveJobs(QStringLiteral("Beta")).value.isEmpty());

    // Cancelled while it prints: the follower is woken, the job leaves the active list and
    // its final state is at hand without asking the scheduler again.
    QVERIFY(m_cups->runClient(QStringLiteral("cancel"), {QString::number(job)}).ok());
    QVERIFY(alpha.WaitForWake(kWakeMs));
    QTRY_VERIFY_WITH_TIMEOUT(!HasJob(view.ActiveJobs(QStringLiteral("Alpha")), job), kWakeMs);
    const int requests = view.RequestCount();
    const CupsReply<CupsJob> last = view.FinishedJob(job);
    QVERIFY2(last.Ok(), qPrintable(last.error.message));
    QCOMPARE(last.value.state, CupsJobState::Canceled);
    QVERIFY(last.value.reasons.contains(QStringLiteral("job-canceled-by-user")));
    QCOMPARE(view.RequestCount(), requests);
    m_cups->setUsbHold(false);

    view.Unfollow(&alpha);
    view.Unfollow(&beta);
}

void TestSchedulerView::looksOftenOnlyWhileAJobPrints()
{
    CupsSchedulerView view(EventsOnly());
    WorkerBase worker;
    view.Follow(&worker, QStringLiteral("Alpha"));
    QVERIFY(worker.WaitForWake(10000));
    QTest::qWait(300);  // the look right after the first fetch

    // Nothing prints: one look a second, each one small request (fetching the lists would
    // be three).
    const Rate idle = Measure(view, 3000);
    QVERIFY2(idle.requests >= 1 && idle.requests <= idle.ms / 1000 + 1, qPrintable(idle.describe()));
    QVERIFY(!worker.WaitForWake(1));

    // A job prints on the followed queue: ten looks a second, so that a cancel is seen at once.
    m_cups->setUsbHold(true);
    const int job = m_cups->submitJob(QStringLiteral("Alpha"), "busy\n");
    QVERIFY2(job > 0, qPrintable(m_cups->lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(HasPrintingJob(view.ActiveJobs(QStringLiteral("Alpha")), job), 10000);
    const Rate busy = Measure(view, 2000);
    QVERIFY2(busy.requests >= busy.ms / 100 / 2, qPrintable(busy.describe()));

    // Cancelled: seen within a few looks, then back to one look a second.
    QElapsedTimer sinceCancel;
    sinceCancel.start();
    QVERIFY(m_cups->runClient(QStringLiteral("cancel"), {QString::number(job)}).ok());
    m_cups->setUsbHold(false);
    QTRY_VERIFY_WITH_TIMEOUT(!HasJob(view.ActiveJobs(QStringLiteral("Alpha")), job), kWakeMs);
    const qint64 cancelSeenMs = sinceCancel.elapsed();
    QTest::qWait(500);
    const Rate after = Measure(view, 3000);
    QVERIFY2(after.requests <= after.ms / 1000 + 1, qPrintable(after.describe()));
    qInfo("requests per second: %.1f idle, %.1f while a job prints, %.1f after it; cancel seen after %lld ms",
          idle.perSecond(), busy.perSecond(), after.perSecond(), static_cast<long long>(cancelSeenMs));
    view.Unfollow(&worker);
}

void TestSchedulerView::renewsTheSubscriptionBeforeItsLeaseEnds()
{
    CupsSchedulerView::Timing timing = EventsOnly();
    timing.feed.leaseSeconds = 3;
    timing.feed.renewAfterMs = 1000;
    CupsSchedulerView view(timing);
    WorkerBase worker;
    view.Follow(&worker, QStringLiteral("Alpha"));
    QVERIFY(worker.WaitForWake(10000));
    const SchedulerSubscriptions first = SchedulerSubscriptions::Ask(m_cups->port());
    QVERIFY2(first.ok && first.ids.size() == 1, qPrintable(first.Describe()));

    // Well past two leases: still the same subscription (a lapsed one would have been
    // replaced by a new one), and its events still arrive.
    QTest::qWait(7500);
    const SchedulerSubscriptions later = SchedulerSubscriptions::Ask(m_cups->port());
    QVERIFY2(later.ok && later.ids == first.ids,
             qPrintable(QStringLiteral("first %1, later %2").arg(first.Describe(), later.Describe())));
    jobReachesFollower(view, worker, QStringLiteral("Alpha"));
    view.Unfollow(&worker);
}

void TestSchedulerView::followsTheSchedulerThroughARestart_data()
{
    QTest::addColumn<bool>("forgotten");
    // The scheduler keeps its subscriptions in a file of its own across a restart.
    QTest::newRow("subscription kept") << false;
    // As after a crash or a fresh installation: the view has to subscribe again.
    QTest::newRow("subscription forgotten") << true;
}

void TestSchedulerView::followsTheSchedulerThroughARestart()
{
    QFETCH(bool, forgotten);
    CupsSchedulerView view(EventsOnly());
    WorkerBase worker;
    view.Follow(&worker, QStringLiteral("Beta"));
    QVERIFY(worker.WaitForWake(10000));
    QVERIFY(view.Reachable());

    m_cups->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!view.Reachable(), 10000);
    QVERIFY(view.ActiveJobs(QStringLiteral("Beta")).error.IsError());
    if (forgotten) {
        const QString kept = m_root->cupsDir() + QStringLiteral("subscriptions.conf");
        QVERIFY2(QFile::remove(kept), qPrintable(kept));
    }
    QVERIFY2(m_cups->start(), qPrintable(m_cups->lastError()));
    m_cups->applyToProcessEnvironment();
    QTRY_VERIFY_WITH_TIMEOUT(view.Reachable(), 15000);
    worker.WaitForWake(1);

    // The view subscribed to the new scheduler, once, and its events reach the follower.
    SchedulerSubscriptions held;
    QTRY_VERIFY2_WITH_TIMEOUT((held = SchedulerSubscriptions::Ask(m_cups->port())).ids.size() == 1,
                              qPrintable(held.Describe()), 5000);
    jobReachesFollower(view, worker, QStringLiteral("Beta"));
    QTest::qWait(1500);
    held = SchedulerSubscriptions::Ask(m_cups->port());
    QVERIFY2(held.ok && held.ids.size() == 1, qPrintable(held.Describe()));
    view.Unfollow(&worker);
}

void TestSchedulerView::refusedSubscriptionsFallBackToFetchingEveryLook()
{
    m_cups->setRefusedOperations({QStringLiteral("Create-Printer-Subscriptions")});
    QVERIFY2(m_cups->start(), qPrintable(m_cups->lastError()));
    m_cups->applyToProcessEnvironment();
    {
        CupsClient client;
        const CupsReply<int> refused = client.CreateSubscription(CupsChangeFeed::Events(), 60);
        QVERIFY2(refused.error.kind == CupsError::Refused,
                 qPrintable(refused.error.message + QLatin1Char('\n') + QString::fromUtf8(m_cups->errorLog().right(1500))));
    }
    {
        CupsSchedulerView view;
        WorkerBase worker;
        view.Follow(&worker, QStringLiteral("Alpha"));
        QVERIFY(worker.WaitForWake(10000));
        QVERIFY(view.Reachable());

        // Without events the lists are fetched on every look: nothing changed, nobody woken.
        QVERIFY(!worker.WaitForWake(700));

        // A new job still reaches the follower.
        jobReachesFollower(view, worker, QStringLiteral("Alpha"));
        view.Unfollow(&worker);
    }
    m_cups->setRefusedOperations({});
    QVERIFY2(m_cups->start(), qPrintable(m_cups->lastError()));
}

QTEST_GUILESS_MAIN(TestSchedulerView)
#include "tst_scheduler_view.moc"
