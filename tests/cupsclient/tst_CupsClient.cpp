// The CUPS client against the real scheduler: queue states, the jobs of every user that
// are not completed, a job's final state, cancelling by id; queue names that a shell or
// an option parser would misread; and the failures: no scheduler, a scheduler that
// accepts and never answers, a scheduler restarted under a kept connection.
#include "CupsClient.h"
#include "CupsServer.h"
#include "TestRoot.h"
#include "TricklingScheduler.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cups/cups.h>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// libcups reads CUPS_SERVER once per thread; this makes it read it again.
void UseScheduler(const QByteArray& server)
{
    qputenv("CUPS_SERVER", server);
    cupsSetServer(nullptr);
}

// A listening TCP socket on 127.0.0.1 that is never served: the kernel accepts
// connections into its backlog, nobody reads or answers.
class SilentListener
{
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_fd, 16) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

CupsJob FindJob(const QList<CupsJob>& jobs, int id)
{
    for (const CupsJob& job : jobs) {
        if (job.id == id)
            return job;
    }
    return CupsJob();
}

}  // namespace

class TestCupsClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void queuesAndJobsOfEveryUser_data();
    void queuesAndJobsOfEveryUser();
    void queueFromPrinterUri_data();
    void queueFromPrinterUri();
    void subscriptionEvents();
    void noScheduler();
    void schedulerThatNeverAnswers();
    void schedulerThatTrickles();
    void schedulerRestartedUnderAKeptConnection();

private:
    std::unique_ptr<TestRoot> m_root;
    std::unique_ptr<CupsServer> m_cups;
};

void TestCupsClient::initTestCase()
{
    m_root = std::make_unique<TestRoot>();
    m_cups = std::make_unique<CupsServer>(m_root->cupsDir());
    QVERIFY2(m_cups->start(), qPrintable(m_cups->lastError()));
}

void TestCupsClient::cleanupTestCase()
{
    if (m_cups) {
        m_cups->setUsbHold(false);
        m_cups->stop();
    }
    m_cups.reset();
    m_root.reset();
}

void TestCupsClient::init()
{
    UseScheduler(m_cups->socketPath().toLocal8Bit());
}

void TestCupsClient::queuesAndJobsOfEveryUser_data()
{
    QTest::addColumn<QString>("queue");
    QTest::newRow("plain") << QStringLiteral("Office");
    QTest::newRow("non-ASCII letters") << QString::fromUtf8("Büro打印机");
    QTest::newRow("leading dash") << QStringLiteral("-a");
    QTest::newRow("shell characters") << QStringLiteral("Q$(touch${IFS}x)`touch${IFS}x`;&|*!~");
}

void TestCupsClient::queuesAndJobsOfEveryUser()
{
    QFETCH(QString, queue);
    const QString serial = QString::number(qHash(queue));
    QVERIFY2(m_cups->addQueue(queue, QStringLiteral("usb://Varnik/KL2200?serial=") + serial,
                              QStringLiteral("Varnik KL2200")),
             m_cups->errorLog().right(2000).constData());
    QVERIFY(m_cups->addQueue(QStringLiteral("Neighbour"), QStringLiteral("usb://Varnik/KL2200?serial=N"),
                             QStringLiteral("Varnik KL2200")));
    CupsClient cups;

    const CupsReply<QList<CupsQueue>> queues = cups.GetQueues();
    QVERIFY2(queues.Ok(), qPrintable(queues.error.message));
    bool listed = false;
    for (const CupsQueue& entry : queues.value) {
        if (entry.name == queue) {
            listed = true;
            QCOMPARE(entry.state, CupsQueueState::Idle);
        }
    }
    QVERIFY(listed);

    // One job of root prints (the backend holds it), one of another user waits behind it.
    m_cups->setUsbHold(true);
    const int printing = m_cups->submitJob(queue, "one\n");
    QVERIFY2(printing > 0, qPrintable(m_cups->lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(FindJob(cups.GetActiveJobs(queue).value, printing).state, CupsJobState::Processing,
                              10000);
    const int waiting = m_cups->submitJob(queue, "two\n", QStringLiteral("other"), QStringLiteral("nobody"));
    QVERIFY2(waiting > 0, qPrintable(m_cups->lastError()));
    const int neighbour = m_cups->submitJob(QStringLiteral("Neighbour"), "three\n");
    QVERIFY(neighbour > 0);

    const CupsReply<QList<CupsJob>> all = cups.GetActiveJobs();
    QVERIFY2(all.Ok(), qPrintable(all.error.message));
    QCOMPARE(FindJob(all.value, printing).queue, queue);
    QVERIFY(FindJob(all.value, printing).reasons.contains(QStringLiteral("job-printing")));
    QCOMPARE(FindJob(all.value, waiting).queue, queue);
    QCOMPARE(FindJob(all.value, waiting).state, CupsJobState::Pending);
    QCOMPARE(FindJob(all.value, neighbour).queue, QStringLiteral("Neighbour"));

    const CupsReply<QList<CupsJob>> own = cups.GetActiveJobs(queue);
    QVERIFY(own.Ok());
    QCOMPARE(own.value.size(), 2);
    QCOMPARE(FindJob(own.value, neighbour).id, 0);

    QList<CupsQueue> states = cups.GetQueues().value;
    for (const CupsQueue& entry : states) {
        if (entry.name == queue)
            QCOMPARE(entry.state, CupsQueueState::Processing);
    }

    // Cancelled by id: that job ends "cancelled by the user" and leaves the active list;
    // the other user's job is untouched.
    QCOMPARE(cups.CancelJob(printing).kind, CupsError::None);
    QTRY_COMPARE_WITH_TIMEOUT(cups.GetJob(printing).value.state, CupsJobState::Canceled, 10000);
    // The scheduler may name the reason a moment after the state changed.
    QTRY_VERIFY_WITH_TIMEOUT(cups.GetJob(printing).value.reasons.contains(QStringLiteral("job-canceled-by-user")), 10000);
    const CupsReply<CupsJob> final = cups.GetJob(printing);
    QCOMPARE(final.value.queue, queue);
    QCOMPARE(FindJob(cups.GetActiveJobs(queue).value, printing).id, 0);
    QVERIFY(FindJob(cups.GetActiveJobs(queue).value, waiting).id == waiting);

    QCOMPARE(cups.GetJob(999999).error.kind, CupsError::NotFound);
    QCOMPARE(cups.CancelJob(999999).kind, CupsError::NotFound);

    m_cups->setUsbHold(false);
    QCOMPARE(cups.CancelJob(waiting).kind, CupsError::None);
    QCOMPARE(cups.CancelJob(neighbour).kind, CupsError::None);
    QVERIFY(m_cups->removeQueue(queue));
    QVERIFY(m_cups->removeQueue(QStringLiteral("Neighbour")));
    // Nothing of a name reached a shell.
    QVERIFY(!QFile::exists(QStringLiteral("x")));
}

void TestCupsClient::queueFromPrinterUri_data()
{
    QTest::addColumn<QByteArray>("uri");
    QTest::addColumn<QString>("queue");
    QTest::newRow("plain") << QByteArray("ipp://localhost:631/printers/Office") << QStringLiteral("Office");
    QTest::newRow("percent-encoded") << QByteArray("ipp://host/printers/B%C3%BCro%20A") << QString::fromUtf8("Büro A");
    QTest::newRow("leading dash") << QByteArray("ipp://host/printers/-a") << QStringLiteral("-a");
    QTest::newRow("class") << QByteArray("ipp://host/classes/All") << QString();
    QTest::newRow("no name") << QByteArray("ipp://host/printers/") << QString();
    QTest::newRow("deeper path") << QByteArray("ipp://host/printers/a/b") << QString();
    QTest::newRow("encoded slash") << QByteArray("ipp://host/printers/a%2Fb") << QString();
    QTest::newRow("not a URI") << QByteArray("printers/Office") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("bad escape") << QByteArray("ipp://host/printers/%zz") << QString();
    QTest::newRow("NUL escape") << QByteArray("ipp://host/printers/a%00b") << QString();
    QTest::newRow("very long") << QByteArray("ipp://host/printers/") + QByteArray(5000, 'a') << QString();
}

void TestCupsClient::queueFromPrinterUri()
{
    QFETCH(QByteArray, uri);
    QFETCH(QString, queue);
    QCOMPARE(CupsClient::QueueFromPrinterUri(uri), queue);
}

void TestCupsClient::subscriptionEvents()
{
    QVERIFY(m_cups->addQueue(QStringLiteral("Watched"), QStringLiteral("usb://Varnik/KL2200?serial=W"),
                             QStringLiteral("Varnik KL2200")));
    CupsClient cups;
    const CupsReply<int> subscription =
        cups.CreateSubscription({QStringLiteral("job-created"), QStringLiteral("job-completed")}, 60);
    QVERIFY2(subscription.Ok(), qPrintable(subscription.error.message));
    QVERIFY(subscription.value > 0);

    const CupsReply<CupsEvents> none = cups.GetEvents(subscription.value, 1);
    QVERIFY2(none.Ok(), qPrintable(none.error.message));
    QCOMPARE(none.value.count, 0);
    QCOMPARE(none.value.nextSequence, 1);

    // A job created and cancelled while it prints: two events, read once each.
    m_cups->setUsbHold(true);
    const int job = m_cups->submitJob(QStringLiteral("Watched"), "one\n");
    QVERIFY(job > 0);
    QCOMPARE(cups.CancelJob(job).kind, CupsError::None);
    int next = 1;
    int seen = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const CupsReply<CupsEvents> events = cups.GetEvents(subscription.value, next);
            if (!events.Ok())
                return false;
            seen += events.value.count;
            next = events.value.nextSequence;
            return seen >= 2;
        }(),
        10000);
    m_cups->setUsbHold(false);
    QCOMPARE(seen, 2);
    QCOMPARE(next, 3);
    QCOMPARE(cups.GetEvents(subscription.value, next).value.count, 0);

    QCOMPARE(cups.RenewSubscription(subscription.value, 60).kind, CupsError::None);
    QCOMPARE(cups.CancelSubscription(subscription.value).kind, CupsError::None);
    // Gone: the reader learns that it has to subscribe again.
    QCOMPARE(cups.GetEvents(subscription.value, next).error.kind, CupsError::NotFound);
    QCOMPARE(cups.RenewSubscription(subscription.value, 60).kind, CupsError::NotFound);
    QCOMPARE(cups.GetEvents(0, 1).error.kind, CupsError::NotFound);
    QVERIFY(m_cups->removeQueue(QStringLiteral("Watched")));
}

void TestCupsClient::noScheduler()
{
    UseScheduler(m_root->root().toLocal8Bit() + "no-such.sock");
    CupsClient cups;
    QCOMPARE(cups.GetQueues().error.kind, CupsError::Unreachable);
    QCOMPARE(cups.GetActiveJobs().error.kind, CupsError::Unreachable);
    QCOMPARE(cups.GetJob(1).error.kind, CupsError::Unreachable);
    const CupsError cancel = cups.CancelJob(1);
    QCOMPARE(cancel.kind, CupsError::Unreachable);
    QVERIFY(!cancel.message.isEmpty());
}

void TestCupsClient::schedulerThatNeverAnswers()
{
    SilentListener silent;
    QVERIFY(silent.port() > 0);
    UseScheduler(QByteArray("127.0.0.1:") + QByteArray::number(silent.port()));

    CupsClient cups(500);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(cups.GetQueues().error.kind, CupsError::TimedOut);
    QCOMPARE(cups.GetActiveJobs().error.kind, CupsError::TimedOut);
    // Bounded by the time-out, not by libcups's own waits (generous: a loaded machine).
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));

    // The abort flag ends a request early.
    std::atomic<bool> abort{true};
    CupsClient aborted(60000);
    aborted.SetAbortFlag(&abort);
    clock.restart();
    QCOMPARE(aborted.GetQueues().error.kind, CupsError::TimedOut);
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

// One byte every 50 ms never leaves the connection quiet for long: the request must end
// at its deadline all the same, as a time-out, and let go of the connection.
void TestCupsClient::schedulerThatTrickles()
{
    TricklingScheduler trickle(50);
    QVERIFY(trickle.isListening());
    UseScheduler(trickle.server());

    CupsClient cups;  // the 2 s of the programs
    for (int request = 0; request < 2; ++request) {
        QElapsedTimer clock;
        clock.start();
        const CupsReply<QList<CupsJob>> jobs = cups.GetActiveJobs();
        const qint64 elapsed = clock.elapsed();
        qInfo("request %d against a trickling scheduler ended after %lld ms: %s", request, elapsed,
              qPrintable(jobs.error.message));
        QCOMPARE(jobs.error.kind, CupsError::TimedOut);
        QVERIFY2(jobs.error.message.contains(QStringLiteral("timed out")), qPrintable(jobs.error.message));
        QVERIFY2(elapsed >= CupsClient::kDefaultTimeoutMs - 50 && elapsed < 3000, qPrintable(QString::number(elapsed)));
    }
    // The scheduler saw each connection closed once its request ended, while it was still
    // sending.
    QVERIFY(QTest::qWaitFor([&] {
        const QList<TricklingScheduler::Connection> seen = trickle.connections();
        return seen.size() >= 2 && seen.at(0).heldMs >= 0 && seen.at(1).heldMs >= 0;
    }, 2000));
    for (const TricklingScheduler::Connection& connection : trickle.connections()) {
        qInfo("connection held %lld ms, %lld bytes sent", connection.heldMs, connection.bytesSent);
        QVERIFY(connection.bytesSent > 20);
        QVERIFY2(connection.heldMs < 3500, qPrintable(QString::number(connection.heldMs)));
    }
}

void TestCupsClient::schedulerRestartedUnderAKeptConnection()
{
    CupsClient cups;
    QVERIFY(cups.GetQueues().Ok());
    m_cups->stop();
    QCOMPARE(cups.GetQueues().error.kind, CupsError::Unreachable);
    QVERIFY2(m_cups->start(), qPrintable(m_cups->lastError()));
    QVERIFY(cups.GetQueues().Ok());

    // Restarted while the connection was idle: the next request still succeeds.
    m_cups->stop();
    QVERIFY2(m_cups->start(), qPrintable(m_cups->lastError()));
    const CupsReply<QList<CupsJob>> jobs = cups.GetActiveJobs();
    QVERIFY2(jobs.Ok(), qPrintable(jobs.error.message));
}

QTEST_GUILESS_MAIN(TestCupsClient)
#include "tst_CupsClient.moc"
