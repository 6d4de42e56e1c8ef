// Cancelling across the whole system: a job cancelled in CUPS while a network printer
// prints it makes printer-service send the printer exactly one cancel datagram; a
// printer that starts cancelling on its own makes printer-tool cancel the job in CUPS.
#include "E2eSystem.h"
#include "RunProgram.h"
#include "WaitFor.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

namespace {

const QString kCancelDatagram = QStringLiteral("a13400000000f903");

}  // namespace

class TestE2eCancel : public QObject
{
    Q_OBJECT

private slots:
    void cancelInCupsReachesPrinterOnce();
    void cancelingPrinterMakesToolCancelTheJob();

private:
    // Starts cupsd, the simulator with one printer that reports "printing", a queue for
    // it and printer-service; returns once the service has published its status.
    static bool startPrintingPrinter(E2eSystem& sys, const QString& queue, const QString& address);
    // Submits a job and waits until CUPS prints it and the service has queried the
    // printer at least twice since (so its job watch has seen the job printing).
    static int printJob(E2eSystem& sys, const QString& queue, const QString& address);
};

bool TestE2eCancel::startPrintingPrinter(E2eSystem& sys, const QString& queue, const QString& address)
{
    if (!sys.startCups() || !sys.startSimulator({{address, QStringLiteral("std")}})
        || !sys.setPrinterState(address, {{QStringLiteral("state"), QStringLiteral("printing")}})
        || !sys.addNetworkQueue(queue, address, E2eSystem::kStandardModel) || !sys.startService()) {
        qWarning("%s", qPrintable(sys.lastError()));
        return false;
    }
    if (!waitFor([&] { return QFile::exists(sys.statusFile(queue)); }, 15000)) {
        qWarning("no status file for %s", qPrintable(queue));
        return false;
    }
    return true;
}

int TestE2eCancel::printJob(E2eSystem& sys, const QString& queue, const QString& address)
{
    const int id = sys.cups().submitJob(queue, "end-to-end test page\n");
    if (id < 0) {
        qWarning("%s", qPrintable(sys.cups().lastError()));
        return -1;
    }
    if (!waitFor([&] { return sys.jobListing().contains(QStringLiteral("job-printing")); }, 15000)) {
        qWarning("job %d on %s never printed: %s", id, qPrintable(queue), qPrintable(sys.jobListing()));
        return -1;
    }
    if (!sys.waitForQueries(address, 2)) {
        qWarning("%s", qPrintable(sys.lastError()));
        return -1;
    }
    return id;
}

void TestE2eCancel::cancelInCupsReachesPrinterOnce()
{
    // Shell characters and non-ASCII letters: the name must reach lpstat and cancel whole.
    const QString queue = QString::fromUtf8("E2E;$(id)&`x`|办公室");
    const QString address = QStringLiteral("127.88.2.2");

    E2eSystem sys;
    QVERIFY(startPrintingPrinter(sys, queue, address));
    const int printing = printJob(sys, queue, address);
    QVERIFY(printing > 0);

    // A second job waits behind the first; cancelled before it ever printed, it is none
    // of the printer's business.
    const int waiting = sys.cups().submitJob(queue, "second page\n");
    QVERIFY2(waiting > 0, qPrintable(sys.cups().lastError()));
    QVERIFY(sys.cups().runClient(QStringLiteral("cancel"), {queue + QLatin1Char('-') + QString::number(waiting)}).ok());
    QVERIFY2(sys.waitForQueries(address, 2), qPrintable(sys.lastError()));
    QCOMPARE(sys.simulator().cancelCount(address), 0);

    // The printing job, cancelled in CUPS: one datagram to the printer.
    QVERIFY(sys.cups().runClient(QStringLiteral("cancel"), {queue + QLatin1Char('-') + QString::number(printing)}).ok());
    QVERIFY2(waitFor([&] { return sys.simulator().cancelCount(address) >= 1; }, 10000),
             qPrintable(sys.jobListing()));
    QCOMPARE(sys.simulator().cancelLines(address), QStringList{kCancelDatagram});
    QVERIFY2(sys.activeJobs(queue).isEmpty(), qPrintable(sys.jobListing()));

    // Later job checks still see the cancelled job in CUPS's history, and send nothing more.
    QVERIFY2(sys.waitForQueries(address, 3), qPrintable(sys.lastError()));
    QCOMPARE(sys.simulator().cancelCount(address), 1);
    QCOMPARE(sys.simulator().ignoredCount(address), 0);
}

void TestE2eCancel::cancelingPrinterMakesToolCancelTheJob()
{
    const QString queue = QString::fromUtf8("E2E-Tool&(前台)");
    const QString address = QStringLiteral("127.88.2.4");

    E2eSystem sys;
    QVERIFY(startPrintingPrinter(sys, queue, address));
    const int job = printJob(sys, queue, address);
    QVERIFY(job > 0);
    const QString jobId = queue + QLatin1Char('-') + QString::number(job);
    QVERIFY2(sys.activeJobs(queue).contains(jobId), qPrintable(sys.jobListing()));

    QProcess tool;
    tool.setProcessEnvironment(sys.programEnvironment());
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString program = sys.toolProgram();
    QVERIFY2(!program.isEmpty(), qPrintable(sys.lastError()));
    tool.start(program, {QStringLiteral("-hide")});
    QVERIFY2(tool.waitForStarted(5000), qPrintable(tool.errorString()));
    const auto stopTool = qScopeGuard([&tool] { stopProcess(tool); });

    QVERIFY(sys.setPrinterState(address, {{QStringLiteral("state"), QStringLiteral("canceling")}}));
    QVERIFY2(waitFor([&] { return sys.activeJobs(queue).isEmpty(); }, 20000), qPrintable(sys.jobListing()));
    QVERIFY2(sys.jobListing().contains(QStringLiteral("job-canceled-by-user")), qPrintable(sys.jobListing()));
    QCOMPARE(tool.state(), QProcess::Running);

    // The job the service saw printing is now cancelled in CUPS, so the service also tells
    // the printer, once.
    QVERIFY(waitFor([&] { return sys.simulator().cancelCount(address) >= 1; }, 10000));
    QVERIFY2(sys.waitForQueries(address, 2), qPrintable(sys.lastError()));
    QCOMPARE(sys.simulator().cancelLines(address), QStringList{kCancelDatagram});

    // While the printer stays in that state the tool cancels nothing more: a new job prints.
    const int next = sys.cups().submitJob(queue, "next page\n");
    QVERIFY2(next > 0, qPrintable(sys.cups().lastError()));
    const QString nextId = queue + QLatin1Char('-') + QString::number(next);
    QVERIFY2(waitFor([&] { return sys.jobListing().contains(QStringLiteral("job-printing")); }, 15000),
             qPrintable(sys.jobListing()));
    QVERIFY2(sys.waitForQueries(address, 3), qPrintable(sys.lastError()));
    QVERIFY2(sys.activeJobs(queue).contains(nextId), qPrintable(sys.jobListing()));

    // Printing again, then cancelling again: the tool cancels once more.
    QVERIFY(sys.setPrinterState(address, {{QStringLiteral("state"), QStringLiteral("printing")}}));
    QVERIFY2(sys.waitForQueries(address, 2), qPrintable(sys.lastError()));
    QVERIFY(sys.setPrinterState(address, {{QStringLiteral("state"), QStringLiteral("canceling")}}));
    QVERIFY2(waitFor([&] { return sys.activeJobs(queue).isEmpty(); }, 20000), qPrintable(sys.jobListing()));
    QVERIFY(waitFor([&] { return sys.simulator().cancelCount(address) >= 2; }, 10000));
    QCOMPARE(tool.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestE2eCancel)
#include "tst_e2e_cancel.moc"
