// The status workers against a scheduler that goes away, comes back, or hangs. Workers,
// management cycle and the shared view of CUPS run in this process against a private
// cupsd (or against no scheduler at all, or a socket of the test that accepts and never
// answers) and simulated network printers on loopback addresses of its own. Job watching must work again
// after cupsd restarts, without restarting a worker; a scheduler that cannot answer
// must cost a busy printer's 1 s polling at most one request time-out per pass, and a
// ready printer then counts as not printing.
#include "FileContract.h"
#include "PrinterAddresses.h"
#include "CancelReachesPrinterOnce.h"
#include "CupsServer.h"
#include "PrinterSimulator.h"
#include "SharedListProbe.h"
#include "TestRoot.h"
#include "ManagementCycle.h"
#include "StatusPoller.h"
#include "VarnikPaths.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <mutex>

namespace {

const int kPrintPort = 9100;

int StatusOf(SharedPrinterList& shared, int index)
{
    std::lock_guard<std::mutex> lock(shared.mutex);
    return index >= 0 && index < shared.list.size() ? shared.list[index].stState.enCurrentStatus : -1;
}

// A queue file and PPD of our own, for runs without a scheduler that could write them.
void WriteQueues(const TestRoot& root, const QList<QPair<QString, QString>>& queues)
{
    QByteArray conf;
    for (const auto& queue : queues) {
        conf += "<Printer " + queue.first.toUtf8() + ">\nDeviceURI socket://" + queue.second.toLatin1()
                + ":9100\n</Printer>\n";
        QVERIFY(CupsServer::writePpd(root.cupsDir() + QStringLiteral("ppd/") + queue.first + QStringLiteral(".ppd"),
                                     QStringLiteral("Varnik KL3310")));
    }
    QFile file(root.cupsDir() + QStringLiteral("printers.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(conf);
}

// Sets CUPS_SERVER for the test and the workers it starts; the old value comes back at
// the end of the scope.
class ScopedCupsServer
{
public:
    explicit ScopedCupsServer(const QByteArray& value)
        : m_had(qEnvironmentVariableIsSet("CUPS_SERVER")), m_old(qgetenv("CUPS_SERVER"))
    {
        qputenv("CUPS_SERVER", value);
    }
    ~ScopedCupsServer()
    {
        if (m_had)
            qputenv("CUPS_SERVER", m_old);
        else
            qunsetenv("CUPS_SERVER");
    }

private:
    bool m_had;
    QByteArray m_old;
};

}  // namespace

class TestSchedulerFaults : public QObject
{
    Q_OBJECT

private slots:
    void cancelsWorkAfterSchedulerRestart_data();
    void cancelsWorkAfterSchedulerRestart();
    void schedulerThatCannotAnswer_data();
    void schedulerThatCannotAnswer();
};

void TestSchedulerFaults::cancelsWorkAfterSchedulerRestart_data()
{
    QTest::addColumn<int>("downMs");
    QTest::addColumn<QString>("address");
    // The kept connection is closed by the old cupsd; the next request meets the new one.
    QTest::newRow("restarted at once") << 0 << PrinterAddresses::at(7, 2);
    // Several job checks fail meanwhile, longer than the view waits after a failure.
    QTest::newRow("down for a while") << 8000 << PrinterAddresses::at(7, 3);
}

void TestSchedulerFaults::cancelsWorkAfterSchedulerRestart()
{
    QFETCH(int, downMs);
    QFETCH(QString, address);
    const QString queue = QStringLiteral("Restart-KL3310");
    TestRoot root;
    QVERIFY(root.isValid());
    CupsServer cups(root.cupsDir());
    QVERIFY2(cups.start(), qPrintable(cups.lastError()));
    // CUPS_SERVER names the scheduler's socket, which a restart keeps (its port changes).
    cups.applyToProcessEnvironment();
    QVERIFY2(cups.addQueue(queue, QStringLiteral("socket://%1:%2").arg(address).arg(kPrintPort),
                           QStringLiteral("Varnik KL3310")),
             qPrintable(cups.lastError()));
    PrinterSimulator sim;
    QVERIFY2(sim.start(root.root() + QStringLiteral("sim"), {{address, QStringLiteral("kz")}}, kPrintPort),
             qPrintable(sim.lastError()));
    QVERIFY(sim.setState(address, {{"print_hold_seconds", "60"}}));

    SharedPrinterList shared;
    ManagementCycle manager;
    manager.setPollCadence(QuickFirstPassCadence());
    manager.Init(&shared);
    manager.RunCycle();
    QCOMPARE(manager.StatusWorkerCount(), 1);
    const StatusPoller* worker = manager.StatusWorkers().first();

    VerifyCancelReachesPrinterOnce(cups, sim, shared, queue, address);
    if (QTest::currentTestFailed())
        return;

    cups.stop();
    QTest::qWait(downMs);
    QVERIFY2(cups.start(), qPrintable(cups.lastError()));

    // The same worker, the same view: job watching works again.
    QCOMPARE(manager.StatusWorkerCount(), 1);
    QCOMPARE(manager.StatusWorkers().first(), worker);
    VerifyCancelReachesPrinterOnce(cups, sim, shared, queue, address);
}

void TestSchedulerFaults::schedulerThatCannotAnswer_data()
{
    QTest::addColumn<bool>("hangs");
    QTest::addColumn<QString>("busyAddress");
    QTest::addColumn<QString>("readyAddress");
    QTest::newRow("nothing at the named socket") << false << PrinterAddresses::at(7, 10)
                                                 << PrinterAddresses::at(7, 11);
    QTest::newRow("accepts and never answers") << true << PrinterAddresses::at(7, 12)
                                               << PrinterAddresses::at(7, 13);
}

void TestSchedulerFaults::schedulerThatCannotAnswer()
{
    QFETCH(bool, hangs);
    QFETCH(QString, busyAddress);
    QFETCH(QString, readyAddress);
    TestRoot root;
    QVERIFY(root.isValid());

    // The hanging scheduler: a listening socket of the test that takes every connection
    // (while the test waits in its event loop) and never reads or answers.
    QTcpServer silent;
    QList<QTcpSocket*> held;
    QByteArray server = QFile::encodeName(root.root() + QStringLiteral("no-cupsd.sock"));
    if (hangs) {
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            while (QTcpSocket* s = silent.nextPendingConnection())
                held << s;
        });
        server = "127.0.0.1:" + QByteArray::number(silent.serverPort());
    }
    ScopedCupsServer cupsServer(server);

    const QString busyQueue = QStringLiteral("Busy-KL3310");
    const QString readyQueue = QStringLiteral("Ready-KL3310");
    WriteQueues(root, {{busyQueue, busyAddress}, {readyQueue, readyAddress}});
    PrinterSimulator sim;
    QVERIFY2(sim.start(root.root() + QStringLiteral("sim"),
                       {{busyAddress, QStringLiteral("kz")}, {readyAddress, QStringLiteral("kz")}}),
             qPrintable(sim.lastError()));
    QVERIFY(sim.setState(busyAddress, {{"state", "busy"}}));

    SharedPrinterList shared;
    ManagementCycle manager;
    manager.setPollCadence(QuickFirstPassCadence());
    manager.Init(&shared);
    manager.RunCycle();
    const int busy = IndexOfQueue(shared, busyQueue);
    const int ready = IndexOfQueue(shared, readyQueue);
    QVERIFY(busy >= 0 && ready >= 0);

    // Both printers answered their first query.
    QVERIFY(QTest::qWaitFor([&] {
        return StatusOf(shared, busy) == PRINTER_STATUS_BUSY && StatusOf(shared, ready) == PRINTER_STATUS_READY;
    }, 30000));
    QVERIFY(QFile::exists(FileContract::statusFilePath(busyQueue)));
    QVERIFY(QFile::exists(FileContract::statusFilePath(readyQueue)));

    // At most one request time-out (2 s) per 1 s pass: the busy printer keeps being asked,
    // about once per 3 s at worst; four queries, with generous slack for a loaded machine.
    const int busyBefore = sim.requestCount(busyAddress);
    const int readyBefore = sim.requestCount(readyAddress);
    QElapsedTimer window;
    window.start();
    const bool asked = QTest::qWaitFor([&] { return sim.requestCount(busyAddress) - busyBefore >= 4; }, 40000);
    const int busyAsked = sim.requestCount(busyAddress) - busyBefore;
    const int readyAsked = sim.requestCount(readyAddress) - readyBefore;
    qInfo("busy printer asked %d times, ready printer %d times in %lld ms", busyAsked, readyAsked, window.elapsed());
    QVERIFY2(asked, qPrintable(QStringLiteral("busy printer asked %1 times in %2 ms").arg(busyAsked).arg(window.elapsed())));
    // The ready printer's queue counts as not printing: no busy cadence for it (an idle
    // printer is asked every 30 s).
    QVERIFY2(readyAsked <= 1, qPrintable(QString::number(readyAsked)));
    QCOMPARE(StatusOf(shared, busy), int(PRINTER_STATUS_BUSY));
    QCOMPARE(StatusOf(shared, ready), int(PRINTER_STATUS_READY));
    if (hangs)
        QVERIFY2(!held.isEmpty(), "the scheduler was never asked");

    manager.StopStatusWorkers();
    qDeleteAll(held);
}

QTEST_GUILESS_MAIN(TestSchedulerFaults)
#include "tst_scheduler_faults.moc"
