// Many USB printers at once: printer-service with ten emulated USB printers on one bus,
// one status worker each, all querying at the same cadence. Every printer keeps being
// asked and published, and the service stays up.
#include "E2eSystem.h"
#include "WaitFor.h"

#include <QFile>
#include <QtTest>

#include <algorithm>
#include <climits>

namespace {

constexpr int kPrinters = 10;
// At the USB cadence of 1.5 s, five queries each take about 8 s; generous for a loaded machine.
constexpr int kQueriesEach = 5;
constexpr int kDeadlineMs = 40000;

QString SerialOf(int i) { return QStringLiteral("E2EUSB%1").arg(i, 2, 10, QLatin1Char('0')); }
QString QueueOf(int i) { return QStringLiteral("E2E-Usb-%1").arg(i); }

}  // namespace

class TestE2eUsbPrinters : public QObject
{
    Q_OBJECT

private slots:
    void tenPrintersQueriedSideBySide();
};

void TestE2eUsbPrinters::tenPrintersQueriedSideBySide()
{
    E2eSystem sys;
    QVERIFY2(sys.startCups(), qPrintable(sys.lastError()));
    QList<UsbPrinterSpec> printers;
    for (int i = 0; i < kPrinters; ++i) {
        QVERIFY2(sys.addUsbQueue(QueueOf(i), SerialOf(i), E2eSystem::kStandardModel), qPrintable(sys.lastError()));
        printers << E2eSystem::usbPrinter(SerialOf(i), "state=busy\n");
    }
    QVERIFY2(sys.startService(printers), qPrintable(sys.lastError()));

    auto leastAsked = [&] {
        int least = INT_MAX;
        for (int i = 0; i < kPrinters; ++i)
            least = std::min(least, sys.service().usbRequestCount(SerialOf(i)));
        return least;
    };
    QVERIFY2(waitFor([&] { return leastAsked() >= kQueriesEach || !sys.service().isRunning(); }, kDeadlineMs),
             qPrintable(QStringLiteral("least asked printer: %1 requests").arg(leastAsked())));
    QVERIFY2(sys.service().isRunning(), qPrintable(sys.service().lastError()));
    for (int i = 0; i < kPrinters; ++i)
        QVERIFY2(QFile::exists(sys.statusFile(QueueOf(i))), qPrintable(QueueOf(i)));
}

QTEST_GUILESS_MAIN(TestE2eUsbPrinters)
#include "tst_e2e_usb_printers.moc"
