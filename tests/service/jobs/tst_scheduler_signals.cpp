// The scheduler view with the scheduler's D-Bus signals, against a private cupsd whose
// notifier sends them to a private system bus: while its subscription is the scheduler's
// only one to D-Bus, or once the signals have proven to announce the scheduler's events,
// a cancel in CUPS reaches the view at once and it looks only now and then, also while a
// job prints; beside another program's subscription to D-Bus, without the bus, after the
// bus went away, or when changes come without their signals, it looks as often as
// without signals.
#include "CupsEventSignals.h"
#include "CupsSchedulerView.h"
#include "CupsServer.h"
#include "PrinterAddresses.h"
#include "SchedulerSubscriptions.h"
#include "SchedulerViewProbe.h"
#include "SessionBus.h"
#include "TestRoot.h"
#include "WorkerBase.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

const QString kQueue = QStringLiteral("Alpha");
// Without signals a change reaches the view within a second while nothing prints.
constexpr int kWakeMs = 1500;

// Whether the worker is woken within ms (the test's event loop runs meanwhile).
bool WokenWithin(WorkerBase& worker, int ms)
{
    return QTest::qWaitFor([&] { return worker.WaitForWake(1); }, ms);
}

// A scheduler view that hears the signals on a bus connection of its own, and a worker
// that follows the queue; unfollowed, and the connection closed, when it goes.
struct SignalledView
{
    struct Connection
    {
        QString name;
        QDBusConnection bus;
        ~Connection() { QDBusConnection::disconnectFromBus(name); }
    };

    SignalledView(const QString& busAddress, const QString& connectionName,
                  const CupsSchedulerView::Timing& timing = CupsSchedulerView::Timing())
        : connection{connectionName, QDBusConnection::connectToBus(busAddress, connectionName)}
        , view(timing)
        , eventSignals(&view)
    {
    }
    ~SignalledView() { view.Unfollow(&worker); }

    // Whether the view listens on the bus.
    bool listen() { return eventSignals.listen(connection.bus); }
    // Follows the queue; whether the worker was woken when the view first knew it.
    bool followed()
    {
        view.Follow(&worker, kQueue);
        return WokenWithin(worker, 10000);
    }

    Connection connection;
    CupsSchedulerView view;
    CupsEventSignals eventSignals;
    WorkerBase worker;
};

// Notifier processes stopped by the test, continued when it ends.
struct StoppedProcesses
{
    QList<qint64> pids;
    ~StoppedProcesses()
    {
        for (qint64 pid : qAsConst(pids))
            ::kill(static_cast<pid_t>(pid), SIGCONT);
    }
};

}  // namespace

class TestSchedulerSignals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void signalsBringCancelsAtOnceAndSlowTheLooks();
    void anotherProgramsSubscriptionNeedsProof();
    void changesWithoutSignalsBringTheFastLooksBack();
    // Last: its second row stops the bus.
    void withoutTheBusTheViewLooksAsBefore_data();
    void withoutTheBusTheViewLooksAsBefore();

private:
    // A job on the queue that stays printing: its printer takes the connection and never
    // reads, and the job is larger than what the connection buffers. The job's id, or -1.
    int printingJob()
    {
        const int job = m_cups->submitJob(kQueue, QByteArray(16 * 1024 * 1024, 'x'));
        if (job <= 0)
            return -1;
        const bool printing = QTest::qWaitFor(
            [&] {
                const CupsReply<QList<CupsJob>> jobs = CupsClient().GetActiveJobs(kQueue);
                for (const CupsJob& j : jobs.value) {
                    if (j.id == job && j.state == CupsJobState::Processing)
                        return true;
                }
                return false;
            },
            10000);
        return printing ? job : -1;
    }

    int subscriptionCount() const { return SchedulerSubscriptions::Ask(m_cups->port()).ids.size(); }

    std::unique_ptr<TestRoot> m_root;
    std::unique_ptr<SessionBus> m_bus;
    std::unique_ptr<CupsServer> m_cups;
    QTcpServer m_printer;
    QList<QTcpSocket*> m_held;
};

void TestSchedulerSignals::initTestCase()
{
    m_root = std::make_unique<TestRoot>();
    m_bus = std::make_unique<SessionBus>(SessionBus::Kind::System);
    QVERIFY2(m_bus->isValid(), qPrintable(m_bus->error()));
    // Only the test's own bus, whatever the machine has.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus->address().toUtf8());

    const QString address = PrinterAddresses::at(1, 1);
    QVERIFY(m_printer.listen(QHostAddress(address), 0));
    connect(&m_printer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_printer.nextPendingConnection()) {
            socket->setReadBufferSize(1);  // Qt would otherwise read whatever comes
            m_held << socket;
        }
    });

    m_cups = std::make_unique<CupsServer>(m_root->cupsDir());
    m_cups->setSystemBus(m_bus->address());
    QVERIFY2(m_cups->start(), qPrintable(m_cups->lastError()));
    m_cups->applyToProcessEnvironment();
    QVERIFY2(m_cups->addQueue(kQueue, QStringLiteral("socket://%1:%2").arg(address).arg(m_printer.serverPort()),
                              QStringLiteral("Varnik KL2200")),
             qPrintable(m_cups->lastError()));
}

void TestSchedulerSignals::cleanupTestCase()
{
    if (m_cups)
        m_cups->stop();
    m_cups.reset();
    qDeleteAll(m_held);
    m_held.clear();
    m_printer.close();
    m_bus.reset();
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    m_root.reset();
}

void TestSchedulerSignals::cleanup()
{
    m_cups->runClient(QStringLiteral("cancel"), {QStringLiteral("-a"), kQueue});
    qDeleteAll(m_held);
    m_held.clear();
}

void TestSchedulerSignals::signalsBringCancelsAtOnceAndSlowTheLooks()
{
    {
        SignalledView signalled(m_bus->address(), QStringLiteral("signals-slow"));
        QVERIFY(signalled.listen());
        QVERIFY(signalled.followed());
        CupsSchedulerView& view = signalled.view;
        WorkerBase& worker = signalled.worker;
        // The pulled subscription and the pushed one, the scheduler's only one to D-Bus:
        // its notifier is the view's, trusted before any event (an idle scheduler sends none).
        QTRY_COMPARE_WITH_TIMEOUT(subscriptionCount(), 2, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(view.waitsForSignals(), 5000);
        const Rate idle = Measure(view, 2500);
        QVERIFY2(idle.requests <= 1, qPrintable(idle.describe()));

        const int job = printingJob();
        QVERIFY2(job > 0, qPrintable(m_cups->lastError()));
        QTRY_VERIFY_WITH_TIMEOUT(HasJob(view.ActiveJobs(kQueue), job), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(view.waitsForSignals(), 5000);

        // While it prints: no looking ten times a second, at most the look after a burst
        // of events.
        QTest::qWait(500);
        const Rate printing = Measure(view, 3000);
        QVERIFY2(printing.requests <= 3, qPrintable(printing.describe()));
        QVERIFY(view.waitsForSignals());

        // Cancelled in CUPS: the view knows at once, not at its next look half a minute away.
        worker.WaitForWake(1);
        QElapsedTimer sinceCancel;
        sinceCancel.start();
        QVERIFY(m_cups->runClient(QStringLiteral("cancel"), {QString::number(job)}).ok());
        QTRY_VERIFY_WITH_TIMEOUT(!HasJob(view.ActiveJobs(kQueue), job), 1000);
        const qint64 cancelSeenMs = sinceCancel.elapsed();
        QVERIFY(WokenWithin(worker, 1000));
        const CupsReply<CupsJob> last = view.FinishedJob(job);
        QVERIFY2(last.Ok(), qPrintable(last.error.message));
        QCOMPARE(last.value.state, CupsJobState::Canceled);
        qInfo("requests per second while a job prints: %.1f; cancel seen after %lld ms", printing.perSecond(),
              static_cast<long long>(cancelSeenMs));
    }
    // Both subscriptions end with the view.
    QCOMPARE(subscriptionCount(), 0);
}

void TestSchedulerSignals::anotherProgramsSubscriptionNeedsProof()
{
    // Another program's subscription to D-Bus: its notifier may hold the scheduler's lock
    // and send only the events that program asked for.
    const CupsReply<int> other =
        CupsClient().CreateSubscription({QStringLiteral("printer-added")}, 300, QByteArrayLiteral("dbus://"));
    QVERIFY2(other.Ok(), qPrintable(other.error.message));
    {
        SignalledView signalled(m_bus->address(), QStringLiteral("signals-shared"));
        QVERIFY(signalled.listen());
        QVERIFY(signalled.followed());
        CupsSchedulerView& view = signalled.view;
        QTRY_COMPARE_WITH_TIMEOUT(subscriptionCount(), 3, 5000);
        // Not trusted until its signals prove themselves: the view looks every second.
        const Rate idle = Measure(view, 2500);
        QVERIFY(!view.waitsForSignals());
        QVERIFY2(idle.requests >= 2, qPrintable(idle.describe()));

        // Whichever notifier sends, a cancel reaches the view at once.
        const int job = printingJob();
        QVERIFY2(job > 0, qPrintable(m_cups->lastError()));
        QTRY_VERIFY_WITH_TIMEOUT(HasJob(view.ActiveJobs(kQueue), job), 5000);
        QTest::qWait(1200);  // past the grace of a change waiting for its signal
        QVERIFY(m_cups->runClient(QStringLiteral("cancel"), {QString::number(job)}).ok());
        QTRY_VERIFY_WITH_TIMEOUT(!HasJob(view.ActiveJobs(kQueue), job), 1000);
    }
    QVERIFY(!CupsClient().CancelSubscription(other.value).IsError());
    QCOMPARE(subscriptionCount(), 0);
}

void TestSchedulerSignals::changesWithoutSignalsBringTheFastLooksBack()
{
    CupsSchedulerView::Timing timing;
    timing.signalledLookMs = 2000;  // the look that finds a change nobody announced
    SignalledView signalled(m_bus->address(), QStringLiteral("signals-missing"), timing);
    QVERIFY(signalled.listen());
    QVERIFY(signalled.followed());
    CupsSchedulerView& view = signalled.view;
    QTRY_COMPARE_WITH_TIMEOUT(subscriptionCount(), 2, 5000);
    const int first = printingJob();
    QVERIFY2(first > 0, qPrintable(m_cups->lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(view.waitsForSignals(), 5000);
    QVERIFY(m_cups->runClient(QStringLiteral("cancel"), {QString::number(first)}).ok());
    QTRY_VERIFY_WITH_TIMEOUT(!HasJob(view.ActiveJobs(kQueue), first), 1000);

    // The notifier holds its lock and sends nothing, as when another program's
    // subscription holds it for other events.
    StoppedProcesses stopped;
    QTRY_VERIFY_WITH_TIMEOUT(!(stopped.pids = m_cups->childPids("notifier/dbus")).isEmpty(), 5000);
    for (qint64 pid : qAsConst(stopped.pids))
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    QTest::qWait(300);
    QVERIFY(view.waitsForSignals());

    const int job = printingJob();
    QVERIFY2(job > 0, qPrintable(m_cups->lastError()));
    // The next look finds the job that no signal announced: the view looks often again.
    QTRY_VERIFY_WITH_TIMEOUT(!view.waitsForSignals(), timing.signalledLookMs + 2000);
    QTRY_VERIFY_WITH_TIMEOUT(HasJob(view.ActiveJobs(kQueue), job), kWakeMs);
    QTest::qWait(timing.signalGraceMs + 200);
    const Rate printing = Measure(view, 2000);
    QVERIFY2(printing.requests >= printing.ms / 100 / 2, qPrintable(printing.describe()));
    QVERIFY(!view.waitsForSignals());
    // And a cancel is seen within a few looks.
    QVERIFY(m_cups->runClient(QStringLiteral("cancel"), {QString::number(job)}).ok());
    QTRY_VERIFY_WITH_TIMEOUT(!HasJob(view.ActiveJobs(kQueue), job), 1000);
}

void TestSchedulerSignals::withoutTheBusTheViewLooksAsBefore_data()
{
    QTest::addColumn<bool>("busGoes");
    // Nobody listens where the service looks for the system bus.
    QTest::newRow("no bus") << false;
    // The bus goes away while the signals are trusted.
    QTest::newRow("bus gone") << true;
}

void TestSchedulerSignals::withoutTheBusTheViewLooksAsBefore()
{
    QFETCH(bool, busGoes);
    const QString name = QStringLiteral("signals-bus-%1").arg(busGoes);
    const QString address =
        busGoes ? m_bus->address() : QStringLiteral("unix:path=") + m_root->root() + QStringLiteral("no-system-bus");
    {
        SignalledView signalled(address, name);
        QCOMPARE(signalled.listen(), busGoes);
        QVERIFY(signalled.followed());
        CupsSchedulerView& view = signalled.view;
        const CupsEventSignals& eventSignals = signalled.eventSignals;
        const int job = printingJob();
        QVERIFY2(job > 0, qPrintable(m_cups->lastError()));
        QTRY_VERIFY_WITH_TIMEOUT(HasJob(view.ActiveJobs(kQueue), job), kWakeMs);
        if (busGoes) {
            QTRY_VERIFY_WITH_TIMEOUT(view.waitsForSignals(), 5000);
            QCOMPARE(subscriptionCount(), 2);
            m_bus->stop();
            QTRY_VERIFY_WITH_TIMEOUT(!eventSignals.isListening(), 5000);
        }
        QVERIFY(!view.waitsForSignals());
        // The pushed subscription is not kept (or no longer): only the pulled one.
        QTRY_COMPARE_WITH_TIMEOUT(subscriptionCount(), 1, 3000);

        // Ten looks a second while the job prints, as without signals.
        QTest::qWait(300);
        const Rate printing = Measure(view, 2000);
        QVERIFY2(printing.requests >= printing.ms / 100 / 2, qPrintable(printing.describe()));
        QVERIFY(m_cups->runClient(QStringLiteral("cancel"), {QString::number(job)}).ok());
        QTRY_VERIFY_WITH_TIMEOUT(!HasJob(view.ActiveJobs(kQueue), job), 1000);
    }
}

QTEST_GUILESS_MAIN(TestSchedulerSignals)
#include "tst_scheduler_signals.moc"
