// The status workers' shared view of the scheduler while workers follow queues: it wakes
// exactly the workers whose queue changed, it asks the scheduler for nothing but its
// events while nothing changes, it keeps the final state of a printing job that the user
// cancelled for the workers, it finds its way back after the scheduler restarted, and
// where the site's policy refuses subscriptions it fetches the lists on every look.
#include "CupsSchedulerView.h"
#include "CupsServer.h"
#include "TestRoot.h"
#include "WorkerBase.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

namespace {

bool HasJob(const CupsReply<QList<CupsJob>>& jobs, int id)
{
    for (const CupsJob& job : jobs.value) {
        if (job.id == id)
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
    void asksOnlyForEventsWhileNothingChanges();
    void followsTheSchedulerThroughARestart();
    void refusedSubscriptionsFallBackToFetchingEveryLook();

private:
    // A job submitted to queue wakes the worker that follows it and shows in the view.
    void jobReachesFollower(CupsSchedulerView& view, WorkerBase& worker, const QString& queue)
    {
        m_cups->setUsbHold(true);
        const int job = m_cups->submitJob(queue, "job\n");
        QVERIFY(job > 0);
        QVERIFY(worker.WaitForWake(10000));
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
    CupsSchedulerView view;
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
    QVERIFY(alpha.WaitForWake(10000));
    QTRY_VERIFY_WITH_TIMEOUT(view.QueueState(QStringLiteral("Alpha")).value == CupsQueueState::Processing, 10000);
    QVERIFY(HasJob(view.ActiveJobs(QStringLiteral("Alpha")), job));
    QVERIFY(!beta.WaitForWake(300));
    QVERIFY(view.ActiveJobs(QStringLiteral("Beta")).value.isEmpty());

    // Cancelled while it prints: the follower is woken, the job leaves the active list and
    // its final state is at hand without asking the scheduler again.
    QVERIFY(m_cups->runClient(QStringLiteral("cancel"), {QString::number(job)}).ok());
    QTRY_VERIFY_WITH_TIMEOUT(!HasJob(view.ActiveJobs(QStringLiteral("Alpha")), job), 10000);
    QVERIFY(alpha.WaitForWake(1));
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

void TestSchedulerView::asksOnlyForEventsWhileNothingChanges()
{
    CupsSchedulerView::Timing timing;
    timing.feed.fullLookMs = 600000;
    CupsSchedulerView view(timing);
    WorkerBase worker;
    view.Follow(&worker, QStringLiteral("Alpha"));
    QVERIFY(worker.WaitForWake(10000));

    // Every look is one small request; fetching the lists each time would be three.
    const int before = view.RequestCount();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!worker.WaitForWake(1500));
    const int asked = view.RequestCount() - before;
    const int looks = static_cast<int>(clock.elapsed() / timing.maxAgeMs) + 1;
    QVERIFY2(asked >= 1 && asked <= looks, qPrintable(QStringLiteral("%1 requests in %2 looks").arg(asked).arg(looks)));
    view.Unfollow(&worker);
}

void TestSchedulerView::followsTheSchedulerThroughARestart()
{
    CupsSchedulerView view;
    WorkerBase worker;
    view.Follow(&worker, QStringLiteral("Beta"));
    QVERIFY(worker.WaitForWake(10000));
    QVERIFY(view.Reachable());

    m_cups->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!view.Reachable(), 10000);
    QVERIFY(view.ActiveJobs(QStringLiteral("Beta")).error.IsError());
    QVERIFY2(m_cups->start(), qPrintable(m_cups->lastError()));
    m_cups->applyToProcessEnvironment();
    QTRY_VERIFY_WITH_TIMEOUT(view.Reachable(), 15000);
    worker.WaitForWake(1);

    // Events of the new scheduler reach the follower again.
    jobReachesFollower(view, worker, QStringLiteral("Beta"));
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
