// The whole cancel path: a job prints through a private cupsd to a simulated network
// printer, the user cancels it with CUPS's cancel, and the status worker tells the
// printer to cancel, exactly once, for jobs of root and of another user. Queue names
// carry shell metacharacters, a leading dash and non-ASCII letters; the test process
// runs in a German locale.
#include "PrinterAddresses.h"
#include "CupsSchedulerView.h"
#include "CancelReachesPrinterOnce.h"
#include "CupsServer.h"
#include "PrinterSimulator.h"
#include "SharedListProbe.h"
#include "TestRoot.h"
#include "ManagementCycle.h"
#include "StatusPoller.h"
#include "VarnikPaths.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <mutex>

namespace {

const int kPrintPort = 9100;

}  // namespace

class TestCancelPath : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void printingCheck();
    void cancelReachesPrinterOnce_data();
    void cancelReachesPrinterOnce();

private:
    TestRoot* m_root = nullptr;
    CupsServer* m_cups = nullptr;
    PrinterSimulator m_sim;
    QList<QPair<QString, QString>> m_queues;  // name, printer address
};

void TestCancelPath::initTestCase()
{
    // The CUPS clients would answer in German; the service has to understand them anyway.
    qputenv("LANG", "de_DE.UTF-8");
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");

    m_root = new TestRoot;
    m_cups = new CupsServer(m_root->cupsDir());
    QVERIFY2(m_cups->start(), qPrintable(m_cups->lastError()));
    m_cups->applyToProcessEnvironment();

    m_queues = {{QStringLiteral("Office"), PrinterAddresses::at(2, 2)},
                {QStringLiteral("Q$(touch${IFS}pwned)`touch${IFS}pwned2`;&|*!~"), PrinterAddresses::at(2, 3)},
                {QString::fromUtf8("Büro打印机"), PrinterAddresses::at(2, 4)},
                {QStringLiteral("-a"), PrinterAddresses::at(2, 5)}};
    QList<SimPrinterSpec> printers;
    for (const auto& queue : m_queues) {
        printers.append({queue.second, QStringLiteral("kz")});
        QVERIFY2(m_cups->addQueue(queue.first, QStringLiteral("socket://%1:%2").arg(queue.second).arg(kPrintPort),
                                  QStringLiteral("Varnik KL3310")),
                 qPrintable(m_cups->lastError()));
    }
    QVERIFY2(m_sim.start(m_root->root() + QStringLiteral("sim"), printers, kPrintPort), qPrintable(m_sim.lastError()));
}

void TestCancelPath::cleanupTestCase()
{
    m_sim.stop();
    delete m_cups;
    delete m_root;
    // Nothing of a queue name ever reached a shell.
    QVERIFY(!QFile::exists(QStringLiteral("pwned")));
    QVERIFY(!QFile::exists(QStringLiteral("pwned2")));
}

void TestCancelPath::printingCheck()
{
    const QString queue = m_queues[2].first;
    CupsSchedulerView view;
    auto printing = [&] {
        const CupsReply<CupsQueueState> state = view.QueueState(queue);
        return state.Ok() && state.value == CupsQueueState::Processing;
    };
    const CupsReply<CupsQueueState> idle = view.QueueState(queue);
    QVERIFY2(idle.Ok(), qPrintable(idle.error.message));
    QCOMPARE(idle.value, CupsQueueState::Idle);
    // A queue that CUPS does not have is an answer, not a failure of the scheduler.
    QCOMPARE(view.QueueState(QStringLiteral("NoSuchQueue")).error.kind, CupsError::NotFound);
    QVERIFY(view.Reachable());

    QVERIFY(m_sim.setState(m_queues[2].second, {{"print_hold_seconds", "3"}}));
    const int job = m_cups->submitJob(queue, "hello\n");
    QVERIFY2(job > 0, qPrintable(m_cups->lastError()));
    QVERIFY(QTest::qWaitFor(printing, 15000));
    // No other queue is taken for printing.
    for (const auto& other : m_queues) {
        if (other.first != queue)
            QVERIFY2(view.QueueState(other.first).value == CupsQueueState::Idle,
                     qPrintable(other.first + QStringLiteral(" is not idle")));
    }
    // The job finishes once the printer has read it.
    QVERIFY(QTest::qWaitFor([&] { return !printing(); }, 15000));
    QVERIFY(m_sim.setState(m_queues[2].second, {}));
}

void TestCancelPath::cancelReachesPrinterOnce_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("user");
    QTest::newRow("plain name") << 0 << QString();
    QTest::newRow("shell characters") << 1 << QString();
    QTest::newRow("non-ASCII letters") << 2 << QString();
    QTest::newRow("leading dash") << 3 << QString();
    QTest::newRow("job of another user") << 0 << QStringLiteral("nobody");
}

void TestCancelPath::cancelReachesPrinterOnce()
{
    QFETCH(int, row);
    QFETCH(QString, user);
    const QString queue = m_queues[row].first;
    const QString address = m_queues[row].second;
    QVERIFY(m_sim.setState(address, {{"print_hold_seconds", "60"}}));

    SharedPrinterList shared;
    ManagementCycle manager;
    manager.setPollCadence(QuickFirstPassCadence());
    manager.Init(&shared);
    manager.RunCycle();
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        QCOMPARE(shared.list.size(), m_queues.size());
    }

    QHash<QString, int> othersBefore;
    for (const auto& other : m_queues)
        othersBefore.insert(other.second, m_sim.cancelCount(other.second));
    VerifyCancelReachesPrinterOnce(*m_cups, m_sim, shared, queue, address, user);
    if (QTest::currentTestFailed())
        return;
    // No other printer was told anything.
    for (const auto& other : m_queues) {
        if (other.second != address)
            QVERIFY2(m_sim.cancelCount(other.second) == othersBefore.value(other.second),
                     qPrintable(QStringLiteral("the printer at %1 got %2 cancels")
                                    .arg(other.second)
                                    .arg(m_sim.cancelCount(other.second) - othersBefore.value(other.second))));
    }
}

QTEST_GUILESS_MAIN(TestCancelPath)
#include "tst_cancel_path.moc"
