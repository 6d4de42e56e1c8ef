// Cancelling on a USB printer across the whole system: a job that CUPS prints on a USB
// queue (the private scheduler's usb backend holds it printing), cancelled in CUPS, makes
// printer-service send the emulated printer exactly one cancel request.
#include "E2eSystem.h"
#include "WaitFor.h"

#include <QFile>
#include <QtTest>

namespace {

const QString kQueue = QStringLiteral("E2E-Usb-Cancel");
const QString kSerial = QStringLiteral("E2EUSBCAN1");
const QString kOtherQueue = QStringLiteral("E2E-Usb-Other");
const QString kOtherSerial = QStringLiteral("E2EUSBCAN2");

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestE2eUsbCancel : public QObject
{
    Q_OBJECT

private slots:
    void cancelInCupsReachesUsbPrinterOnce();
};

void TestE2eUsbCancel::cancelInCupsReachesUsbPrinterOnce()
{
    E2eSystem sys;
    QVERIFY2(sys.startCups(), qPrintable(sys.lastError()));
    sys.cups().setUsbHold(true);
    QVERIFY2(sys.addUsbQueue(kQueue, kSerial, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
    QVERIFY2(sys.addUsbQueue(kOtherQueue, kOtherSerial, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
    QVERIFY2(sys.startService({E2eSystem::usbPrinter(kSerial, "state=printing\n"),
                               E2eSystem::usbPrinter(kOtherSerial, "state=printing\n")}),
             qPrintable(sys.lastError()));
    ServiceRun& service = sys.service();
    auto counts = [&] {
        return QStringLiteral("printer asked %1 times, %2 cancels; other printer %3 cancels\njobs:\n%4")
            .arg(service.usbRequestCount(kSerial))
            .arg(service.usbCancelCount(kSerial))
            .arg(service.usbCancelCount(kOtherSerial))
            .arg(sys.jobListing(kQueue));
    };
    // Waits until the printer has answered count more status requests: the service has
    // gone through that many passes, each of which looks at the queue's jobs.
    auto waitForQueries = [&](int count) {
        const int target = service.usbRequestCount(kSerial) + count;
        return waitFor([&] { return service.usbRequestCount(kSerial) >= target; }, 30000);
    };
    QVERIFY2(waitFor([&] { return QFile::exists(sys.statusFile(kQueue)); }, 30000), qPrintable(counts()));

    const int job = sys.printJob(kQueue, "usb test page\n");
    QVERIFY2(job > 0, qPrintable(sys.lastError()));
    // Seen printing by the service, and nothing sent yet.
    QVERIFY2(waitForQueries(2), qPrintable(counts()));
    QVERIFY2(service.usbCancelCount(kSerial) == 0, qPrintable(counts()));

    QVERIFY2(sys.cancelJob(kQueue, job), qPrintable(sys.lastError()));
    QVERIFY2(waitFor([&] { return service.usbCancelCount(kSerial) >= 1; }, 20000), qPrintable(counts()));
    // Later passes still see the cancelled job in the scheduler's history and send nothing more.
    QVERIFY2(waitForQueries(3), qPrintable(counts()));
    QVERIFY2(service.usbCancelCount(kSerial) == 1, qPrintable(counts()));
    // The one request is the printer's cancel request.
    const QByteArray log = ReadAll(sys.usbControlDir() + QLatin1Char('/') + kSerial + QStringLiteral(".cancel.log"));
    QVERIFY2(log.trimmed().split('\n').size() == 1 && log.startsWith("a134"), log.constData());
    QVERIFY2(service.usbCancelCount(kOtherSerial) == 0, qPrintable(counts()));
    QVERIFY2(service.isRunning(), qPrintable(service.lastError()));
}

QTEST_GUILESS_MAIN(TestE2eUsbCancel)
#include "tst_e2e_usb_cancel.moc"
