// A job printing while the CUPS scheduler restarts: the job vanishes from the service's
// view while the scheduler is away and comes back listed as printing, which is no cancel;
// a job cancelled in CUPS after the restart still reaches the printer, exactly once.
#include "E2eSystem.h"
#include "PrinterAddresses.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

const QString kQueue = QStringLiteral("E2E-Restart");
const QString kAddress = PrinterAddresses::at(4, 2);

}  // namespace

class TestE2eSchedulerRestart : public QObject
{
    Q_OBJECT

private slots:
    void printingJobSurvivesRestartWithoutCancel();
};

void TestE2eSchedulerRestart::printingJobSurvivesRestartWithoutCancel()
{
    E2eSystem sys;
    QVERIFY2(sys.startCups(), qPrintable(sys.lastError()));
    QVERIFY2(sys.startSimulator({{kAddress, QStringLiteral("std")}}), qPrintable(sys.lastError()));
    // The printer holds the job's connection far longer than the test runs.
    QVERIFY(sys.setPrinterState(kAddress, {{QStringLiteral("state"), QStringLiteral("printing")},
                                           {QStringLiteral("print_hold_seconds"), QStringLiteral("600")}}));
    QVERIFY2(sys.addNetworkQueue(kQueue, kAddress, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
    QVERIFY2(sys.startService(), qPrintable(sys.lastError()));
    QVERIFY2(waitFor([&] { return QFile::exists(sys.statusFile(kQueue)); }, 30000), "no status file");
    // The scheduler's log lines about jobs (it logs much else every second), and the
    // processes it runs (the job's backend).
    auto jobLog = [&] {
        QString lines;
        for (const QByteArray& line : sys.cups().errorLog().split('\n'))
            if (line.contains("[Job "))
                lines += QString::fromLocal8Bit(line) + QLatin1Char('\n');
        return lines.right(4000);
    };
    auto children = [&] {
        QStringList found;
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
            if (stat.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> f = stat.readAll().split(' ');
                if (f.size() > 4 && f.at(3).toLongLong() == sys.cups().pid())
                    found << pid + QLatin1Char(' ') + QString::fromLatin1(f.at(1));
            }
        }
        return found.join(QLatin1Char(','));
    };
    auto seen = [&] {
        return QStringLiteral("printer asked %1 times, %2 cancels; scheduler running: %3\njobs:\n%4")
            .arg(sys.simulator().requestCount(kAddress))
            .arg(sys.simulator().cancelCount(kAddress))
            .arg(sys.cups().isRunning() ? QStringLiteral("yes") : QStringLiteral("no"))
            .arg(sys.cups().isRunning() ? sys.jobListing(kQueue) + QStringLiteral("scheduler's job log:\n") + jobLog()
                                              + QString::fromLocal8Bit(sys.cups().runClient(QStringLiteral("lpstat"), {QStringLiteral("-p")}).out)
                                              + QStringLiteral("children: ") + children()
                                        : QString());
    };

    const int job = sys.printJob(kQueue, "restart test page\n");
    QVERIFY2(job > 0, qPrintable(sys.lastError()));
    QVERIFY2(sys.waitForQueries(kAddress, 2, 30000), qPrintable(sys.lastError() + QLatin1Char('\n') + seen()));

    // The scheduler goes away while the job prints, and the service keeps asking the printer.
    sys.cups().stop();
    QVERIFY2(sys.waitForQueries(kAddress, 3, 30000), qPrintable(sys.lastError() + QLatin1Char('\n') + seen()));
    QVERIFY2(sys.cups().start(), qPrintable(sys.cups().lastError()));
    // Back, with the job printing again; the service has looked at it since.
    QVERIFY2(waitFor([&] { return sys.jobPrinting(kQueue, job); }, 30000), qPrintable(seen()));

    QVERIFY2(sys.waitForQueries(kAddress, 3, 30000), qPrintable(sys.lastError() + QLatin1Char('\n') + seen()));
    QVERIFY2(sys.simulator().cancelCount(kAddress) == 0, qPrintable(seen()));

    // The scheduler itself never ends that job again: after its restart it lists it as
    // printing with no backend running, and a cancel leaves it stopping for good. So the
    // cancel that must still reach the printer, once, is that of the next job it prints.
    const int next = sys.printJob(kQueue, "page after the restart\n");
    QVERIFY2(next > 0, qPrintable(sys.lastError() + QLatin1Char('\n') + seen()));
    QVERIFY2(sys.waitForQueries(kAddress, 2, 30000), qPrintable(sys.lastError() + QLatin1Char('\n') + seen()));
    QVERIFY2(sys.simulator().cancelCount(kAddress) == 0, qPrintable(seen()));
    QVERIFY2(sys.cancelJob(kQueue, next), qPrintable(sys.lastError()));
    QVERIFY2(waitFor([&] { return sys.simulator().cancelCount(kAddress) >= 1; }, 30000), qPrintable(seen()));
    QVERIFY2(sys.waitForQueries(kAddress, 3, 30000), qPrintable(sys.lastError() + QLatin1Char('\n') + seen()));
    QVERIFY2(sys.simulator().cancelCount(kAddress) == 1, qPrintable(seen()));
    QVERIFY2(sys.service().isRunning(), qPrintable(sys.service().lastError()));
}

QTEST_GUILESS_MAIN(TestE2eSchedulerRestart)
#include "tst_e2e_scheduler_restart.moc"
