// Cancelling across the whole system: a job cancelled in CUPS while a network printer
// prints it makes printer-service send the printer exactly one cancel datagram; a
// printer that starts cancelling on its own makes printer-tool cancel the job in CUPS.
// Both cases share one running system, each with a printer and a queue of its own. The
// first runs once more in a system whose scheduler sends its D-Bus signals to a system bus
// on which the service listens.
#include "E2eSystem.h"
#include "PrinterAddresses.h"
#include "RunProgram.h"
#include "SessionBus.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

const QString kCancelDatagram = QStringLiteral("a13400000000f903");

// Shell characters and non-ASCII letters: the names must reach the scheduler whole.
const QString kCupsQueue = QString::fromUtf8("E2E;$(id)&`x`|办公室");
const QString kCupsAddress = PrinterAddresses::at(2, 2);
const QString kToolQueue = QString::fromUtf8("E2E-Tool&(前台)");
const QString kToolAddress = PrinterAddresses::at(2, 4);
const QString kSignalsAddress = PrinterAddresses::at(2, 6);

}  // namespace

class TestE2eCancel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cancelInCupsReachesPrinterOnce();
    void cancelInCupsReachesPrinterOnceWithTheSchedulerSignals();
    void cancelingPrinterMakesToolCancelTheJob();

private:
    // Submits a job and waits until CUPS prints it and the service has queried the
    // printer twice since (so its job watch has seen the job printing).
    static int printJob(E2eSystem& sys, const QString& queue, const QString& address);
    static bool cancelJob(E2eSystem& sys, const QString& queue, int id);
    // The printing job and a waiting one, both cancelled in CUPS: exactly one cancel
    // datagram reaches the printer, for the printing one.
    static void cancelReachesPrinterOnce(E2eSystem& sys, const QString& queue, const QString& address);

    std::unique_ptr<E2eSystem> m_sys;
};

void TestE2eCancel::initTestCase()
{
    m_sys = std::make_unique<E2eSystem>();
    E2eSystem& sys = *m_sys;
    QVERIFY2(sys.startCups(), qPrintable(sys.lastError()));
    QVERIFY2(sys.startSimulator({{kCupsAddress, QStringLiteral("std")}, {kToolAddress, QStringLiteral("std")}}),
             qPrintable(sys.lastError()));
    for (const QString& address : {kCupsAddress, kToolAddress})
        QVERIFY(sys.setPrinterState(address, {{QStringLiteral("state"), QStringLiteral("printing")}}));
    QVERIFY2(sys.addNetworkQueue(kCupsQueue, kCupsAddress, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
    QVERIFY2(sys.addNetworkQueue(kToolQueue, kToolAddress, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
    QVERIFY2(sys.startService(), qPrintable(sys.lastError()));
    QVERIFY2(waitFor([&] { return QFile::exists(sys.statusFile(kCupsQueue)) && QFile::exists(sys.statusFile(kToolQueue)); },
                     30000),
             qPrintable(QDir(sys.root().cfgDir()).entryList(QDir::Files).join(QLatin1Char(' '))));
}

void TestE2eCancel::cleanupTestCase()
{
    m_sys.reset();
}

int TestE2eCancel::printJob(E2eSystem& sys, const QString& queue, const QString& address)
{
    const int id = sys.cups().submitJob(queue, "end-to-end test page\n");
    if (id < 0) {
        qWarning("%s", qPrintable(sys.cups().lastError()));
        return -1;
    }
    const QString jobId = E2eSystem::jobQueueName(queue) + QLatin1Char('-') + QString::number(id);
    auto printing = [&] {
        const QString listing = sys.jobListing(queue);
        const int at = listing.indexOf(jobId + QLatin1Char(' '));
        return at >= 0 && listing.indexOf(QStringLiteral("job-printing"), at) > at;
    };
    if (!waitFor(printing, 15000)) {
        qWarning("job %d on %s never printed: %s", id, qPrintable(queue), qPrintable(sys.jobListing(queue)));
        return -1;
    }
    if (!sys.waitForQueries(address, 2)) {
        qWarning("%s", qPrintable(sys.lastError()));
        return -1;
    }
    return id;
}

bool TestE2eCancel::cancelJob(E2eSystem& sys, const QString& queue, int id)
{
    return sys.cups().runClient(QStringLiteral("cancel"), {queue + QLatin1Char('-') + QString::number(id)}).ok();
}

void TestE2eCancel::cancelReachesPrinterOnce(E2eSystem& sys, const QString& queue, const QString& address)
{
    const int printing = printJob(sys, queue, address);
    QVERIFY(printing > 0);

    // A second job waits behind the first; cancelled before it ever printed, it is none
    // of the printer's business.
    const int waiting = sys.cups().submitJob(queue, "second page\n");
    QVERIFY2(waiting > 0, qPrintable(sys.cups().lastError()));
    QVERIFY(cancelJob(sys, queue, waiting));
    QVERIFY2(sys.waitForQueries(address, 2), qPrintable(sys.lastError()));
    QCOMPARE(sys.simulator().cancelCount(address), 0);

    // The printing job, cancelled in CUPS: one datagram to the printer.
    QVERIFY(cancelJob(sys, queue, printing));
    QVERIFY2(waitFor([&] { return sys.simulator().cancelCount(address) >= 1; }, 10000),
             qPrintable(sys.jobListing(queue)));
    QCOMPARE(sys.simulator().cancelLines(address), QStringList{kCancelDatagram});
    QVERIFY2(sys.activeJobs(queue).isEmpty(), qPrintable(sys.jobListing(queue)));

    // Later job checks still see the cancelled job in CUPS's history, and send nothing more.
    QVERIFY2(sys.waitForQueries(address, 3), qPrintable(sys.lastError()));
    QCOMPARE(sys.simulator().cancelCount(address), 1);
    QCOMPARE(sys.simulator().ignoredCount(address), 0);
}

void TestE2eCancel::cancelInCupsReachesPrinterOnce()
{
    QVERIFY(m_sys);
    cancelReachesPrinterOnce(*m_sys, kCupsQueue, kCupsAddress);
    // The other printer heard nothing of it.
    QCOMPARE(m_sys->simulator().cancelCount(kToolAddress), 0);
}

void TestE2eCancel::cancelInCupsReachesPrinterOnceWithTheSchedulerSignals()
{
    SessionBus bus(SessionBus::Kind::System);
    QVERIFY2(bus.isValid(), qPrintable(bus.error()));
    E2eSystem sys;
    sys.cups().setSystemBus(bus.address());
    sys.service().setSystemBus(bus.address());
    QVERIFY2(sys.startCups(), qPrintable(sys.lastError()));
    QVERIFY2(sys.startSimulator({{kSignalsAddress, QStringLiteral("std")}}), qPrintable(sys.lastError()));
    QVERIFY(sys.setPrinterState(kSignalsAddress, {{QStringLiteral("state"), QStringLiteral("printing")}}));
    const QString queue = QStringLiteral("E2E-Signals");
    QVERIFY2(sys.addNetworkQueue(queue, kSignalsAddress, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
    QVERIFY2(sys.startService(), qPrintable(sys.lastError()));
    QVERIFY2(waitFor([&] { return QFile::exists(sys.statusFile(queue)); }, 30000),
             qPrintable(QDir(sys.root().cfgDir()).entryList(QDir::Files).join(QLatin1Char(' '))));
    cancelReachesPrinterOnce(sys, queue, kSignalsAddress);
}

void TestE2eCancel::cancelingPrinterMakesToolCancelTheJob()
{
    QVERIFY(m_sys);
    E2eSystem& sys = *m_sys;
    const int job = printJob(sys, kToolQueue, kToolAddress);
    QVERIFY(job > 0);
    const QString jobId = kToolQueue + QLatin1Char('-') + QString::number(job);
    QVERIFY2(sys.activeJobs(kToolQueue).contains(jobId), qPrintable(sys.jobListing(kToolQueue)));
    const int cancelsBefore = sys.simulator().cancelCount(kToolAddress);
    const int otherCancels = sys.simulator().cancelCount(kCupsAddress);

    const QString program = sys.toolProgram();
    QVERIFY2(!program.isEmpty(), qPrintable(sys.lastError()));
    ProgramRunner tool(program);  // stopped by its destructor
    tool.setEnvironment(sys.programEnvironment());
    tool.setChannelMode(QProcess::ForwardedChannels);
    QVERIFY2(tool.start({QStringLiteral("-hide")}), qPrintable(tool.errorString()));

    QVERIFY(sys.setPrinterState(kToolAddress, {{QStringLiteral("state"), QStringLiteral("canceling")}}));
    QVERIFY2(waitFor([&] { return sys.activeJobs(kToolQueue).isEmpty(); }, 20000),
             qPrintable(sys.jobListing(kToolQueue)));
    QVERIFY2(sys.jobListing(kToolQueue).contains(QStringLiteral("job-canceled-by-user")),
             qPrintable(sys.jobListing(kToolQueue)));
    QCOMPARE(tool.process().state(), QProcess::Running);

    // The job the service saw printing is now cancelled in CUPS, so the service also tells
    // the printer, once.
    QVERIFY2(waitFor([&] { return sys.simulator().cancelCount(kToolAddress) >= cancelsBefore + 1; }, 20000),
             qPrintable(QStringLiteral("%1 cancels, %2 before").arg(sys.simulator().cancelCount(kToolAddress)).arg(cancelsBefore)));
    QVERIFY2(sys.waitForQueries(kToolAddress, 2), qPrintable(sys.lastError()));
    QCOMPARE(sys.simulator().cancelCount(kToolAddress), cancelsBefore + 1);

    // While the printer stays in that state the tool cancels nothing more: a new job prints.
    const int next = printJob(sys, kToolQueue, kToolAddress);
    QVERIFY(next > 0);
    QVERIFY2(sys.waitForQueries(kToolAddress, 1), qPrintable(sys.lastError()));
    QVERIFY2(sys.activeJobs(kToolQueue).contains(kToolQueue + QLatin1Char('-') + QString::number(next)),
             qPrintable(sys.jobListing(kToolQueue)));

    // Printing again, then cancelling again: the tool cancels once more.
    QVERIFY(sys.setPrinterState(kToolAddress, {{QStringLiteral("state"), QStringLiteral("printing")}}));
    QVERIFY2(sys.waitForQueries(kToolAddress, 2), qPrintable(sys.lastError()));
    QVERIFY(sys.setPrinterState(kToolAddress, {{QStringLiteral("state"), QStringLiteral("canceling")}}));
    QVERIFY2(waitFor([&] { return sys.activeJobs(kToolQueue).isEmpty(); }, 20000),
             qPrintable(sys.jobListing(kToolQueue)));
    QVERIFY2(waitFor([&] { return sys.simulator().cancelCount(kToolAddress) >= cancelsBefore + 2; }, 20000),
             qPrintable(QStringLiteral("%1 cancels, %2 before").arg(sys.simulator().cancelCount(kToolAddress)).arg(cancelsBefore)));
    QCOMPARE(tool.process().state(), QProcess::Running);
    // Nothing reached the other queue's printer.
    QCOMPARE(sys.simulator().cancelCount(kCupsAddress), otherCancels);
}

QTEST_GUILESS_MAIN(TestE2eCancel)
#include "tst_e2e_cancel.moc"
