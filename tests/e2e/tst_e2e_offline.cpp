// Printers that go quiet: a network printer that stops answering and a USB printer that
// is unplugged turn off-line in printer-service (status file removed) and in the tool
// (row shows the off-line text), each at its own pace, and stay listed in both.
#include "E2eSystem.h"
#include "PrinterAddresses.h"
#include "ToolTableView.h"
#include "ToolWindow.h"
#include "WaitFor.h"

#include <QFile>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace {

// Service start to the table: first query at once, list file read every 3 s, status
// files every second. Generous for a loaded machine.
constexpr int kTableDeadlineMs = 15000;

}  // namespace

class TestE2eOffline : public QObject
{
    Q_OBJECT

private slots:
    void silentPrintersTurnOffLine();
};

void TestE2eOffline::silentPrintersTurnOffLine()
{
    const QString netQueue = QStringLiteral("E2E-Silent");
    const QString usbQueue = QString::fromUtf8("E2E-USB-Büro");
    const QString address = PrinterAddresses::at(6, 2);
    const QString serial = QStringLiteral("E2EUSB01");

    E2eSystem sys;
    QVERIFY2(sys.startCups(), qPrintable(sys.lastError()));
    QVERIFY2(sys.startSimulator({{address, QStringLiteral("std")}}), qPrintable(sys.lastError()));
    QVERIFY(sys.setPrinterState(address, {{QStringLiteral("state"), QStringLiteral("busy")}}));
    QVERIFY2(sys.addNetworkQueue(netQueue, address, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
    QVERIFY2(sys.addUsbQueue(usbQueue, serial, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
    QVERIFY2(sys.startService({E2eSystem::usbPrinter(serial, "state=busy\n")}), qPrintable(sys.lastError()));

    auto window = std::make_unique<ToolWindow>();
    QTableView* table = window->DeviceTable();
    auto shows = [table](const QString& queue, int status) {
        return ToolTableView::cellOf(table, queue, ToolTableView::State) == ToolTableView::statusText(status);
    };
    QVERIFY2(waitFor([&] { return shows(netQueue, PRINTER_STATUS_BUSY) && shows(usbQueue, PRINTER_STATUS_BUSY); },
                     kTableDeadlineMs),
             qPrintable(ToolTableView::dump(table)));
    QCOMPARE(ToolTableView::cellOf(table, usbQueue, ToolTableView::Connection), QStringLiteral("USB"));

    // Both go quiet at once: the network printer stops answering, the USB one is unplugged.
    QVERIFY(sys.setPrinterState(address, {{QStringLiteral("state"), QStringLiteral("busy")},
                                          {QStringLiteral("silent"), QStringLiteral("1")}}));
    QVERIFY(sys.service().setUsbControl(serial, "state=busy\npresent=0\n"));

    // The USB query 1.5 s later finds no such device; a network printer is given six
    // failed queries of up to 2 s each, so meanwhile it keeps its file and last state.
    QVERIFY2(waitFor([&] { return !QFile::exists(sys.statusFile(usbQueue)); }, 10000),
             "the status file of the unplugged printer stayed");
    QVERIFY(QFile::exists(sys.statusFile(netQueue)));
    // The tool shows the last state until its reader has missed the file about ten times.
    QVERIFY2(waitFor([&] { return shows(usbQueue, PRINTER_STATUS_OFFLINE); }, 20000),
             qPrintable(ToolTableView::dump(table)));
    QVERIFY2(shows(netQueue, PRINTER_STATUS_BUSY), qPrintable(ToolTableView::dump(table)));

    // Plugged in again: the next reply brings file and state back.
    QVERIFY(sys.service().setUsbControl(serial, "state=busy\n"));
    QVERIFY2(waitFor([&] { return shows(usbQueue, PRINTER_STATUS_BUSY); }, 10000), qPrintable(ToolTableView::dump(table)));
    QVERIFY(QFile::exists(sys.statusFile(usbQueue)));

    QVERIFY2(waitFor([&] { return !QFile::exists(sys.statusFile(netQueue)); }, 45000),
             "the status file of the silent printer stayed");
    QVERIFY2(waitFor([&] { return shows(netQueue, PRINTER_STATUS_OFFLINE); }, 20000),
             qPrintable(ToolTableView::dump(table)));

    // Gone quiet is not gone from CUPS: both stay listed in both programs.
    QCOMPARE(sys.publishedPrinters(), (QStringList{netQueue, usbQueue}));
    QCOMPARE(ToolTableView::names(table), (QStringList{netQueue, usbQueue}));
    QVERIFY2(shows(usbQueue, PRINTER_STATUS_BUSY), qPrintable(ToolTableView::dump(table)));

    window.reset();
}

QTEST_MAIN(TestE2eOffline)
#include "tst_e2e_offline.moc"
