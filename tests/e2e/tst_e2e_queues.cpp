// Queue changes and silent printers across both programs: CUPS queues added and removed
// with lpadmin reach printerlist.ini and the tool's table within a cycle each; a network
// printer that stops answering and a USB printer that is unplugged turn off-line in the
// service (status file removed) and in the tool (row shows the off-line text), each at
// its own pace.
#include "E2eSystem.h"
#include "ProgramKind.h"
#include "ToolTableView.h"
#include "UtilLanguageCtrl.h"
#include "VemoPrinterToolWidget.h"
#include "WaitFor.h"

#include <QFile>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {

// A change in CUPS shows in printerlist.ini at the service's next cycle (5 s apart);
// the tool reads that file every 3 s and each status file every second. The deadlines
// leave room for a loaded machine.
constexpr int kServiceCycleMs = 5000;
constexpr int kListDeadlineMs = kServiceCycleMs + 7000;
constexpr int kTableDeadlineMs = kListDeadlineMs + 3000 + 5000;

QString text(int status)
{
    return StatusLanguageText(status, LANGUAGE_CHINESE);
}

}  // namespace

class TestE2eQueues : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void queuesAddedAndRemovedReachBothPrograms();
    void silentPrintersTurnOffLine();
};

void TestE2eQueues::initTestCase()
{
    SetProgramKind(ProgramKind::Tool);
}

void TestE2eQueues::queuesAddedAndRemovedReachBothPrograms()
{
    const QString first = QStringLiteral("E2E-First");
    const QString second = QString::fromUtf8("E2E-Second;$(id)办公室");
    const QString firstAddress = QStringLiteral("127.88.3.2");
    const QString secondAddress = QStringLiteral("127.88.3.3");

    E2eSystem sys;
    QVERIFY2(sys.startCups(), qPrintable(sys.lastError()));
    QVERIFY2(sys.startSimulator({{firstAddress, QStringLiteral("std")}, {secondAddress, QStringLiteral("std")}}),
             qPrintable(sys.lastError()));
    QVERIFY(sys.setPrinterState(firstAddress, {{QStringLiteral("state"), QStringLiteral("busy")}}));
    QVERIFY(sys.setPrinterState(secondAddress,
                                {{QStringLiteral("state"), QStringLiteral("busy")}, {QStringLiteral("toner"), QStringLiteral("2500")}}));
    QVERIFY2(sys.addNetworkQueue(first, firstAddress, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
    QVERIFY2(sys.startService(), qPrintable(sys.lastError()));

    auto window = std::make_unique<VemoPrinterToolWidget>();
    QTableWidget* table = window->DeviceTable();
    QTRY_COMPARE_WITH_TIMEOUT(sys.publishedPrinters(), QStringList{first}, kListDeadlineMs);
    QVERIFY2(waitFor([&] { return ToolTableView::cellOf(table, first, ToolTableView::State) == text(PRINTER_STATUS_BUSY); },
                     kTableDeadlineMs),
             qPrintable(ToolTableView::dump(table)));

    // Added while both programs run.
    QVERIFY2(sys.addNetworkQueue(second, secondAddress, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(sys.publishedPrinters(), (QStringList{first, second}), kListDeadlineMs);
    QVERIFY2(waitFor([&] { return ToolTableView::cellOf(table, second, ToolTableView::Toner) == QLatin1String("25.00%"); },
                     kTableDeadlineMs),
             qPrintable(ToolTableView::dump(table)));
    QCOMPARE(ToolTableView::names(table), (QStringList{first, second}));
    QCOMPARE(ToolTableView::cellOf(table, second, ToolTableView::Connection),
             QString::fromUtf8("网络(") + secondAddress + QLatin1Char(')'));
    QCOMPARE(ToolTableView::cellOf(table, second, ToolTableView::State), text(PRINTER_STATUS_BUSY));
    QVERIFY(QFile::exists(sys.statusFile(second)));

    // The first queue removed: the second moves up to the first position in both programs.
    QVERIFY2(sys.removeQueue(first), qPrintable(sys.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(sys.publishedPrinters(), QStringList{second}, kListDeadlineMs);
    QVERIFY(!QFile::exists(sys.statusFile(first)));
    QVERIFY2(waitFor([&] { return ToolTableView::names(table) == QStringList{second}; }, kTableDeadlineMs),
             qPrintable(ToolTableView::dump(table)));
    QVERIFY2(waitFor([&] { return ToolTableView::cell(table, 0, ToolTableView::Toner) == QLatin1String("25.00%")
                                  && ToolTableView::cell(table, 0, ToolTableView::State) == text(PRINTER_STATUS_BUSY); },
                     kTableDeadlineMs),
             qPrintable(ToolTableView::dump(table)));

    window.reset();
}

void TestE2eQueues::silentPrintersTurnOffLine()
{
    const QString netQueue = QStringLiteral("E2E-Silent");
    const QString usbQueue = QString::fromUtf8("E2E-USB-Büro");
    const QString address = QStringLiteral("127.88.3.4");
    const QString serial = QStringLiteral("E2EUSB01");

    E2eSystem sys;
    QVERIFY2(sys.startCups(), qPrintable(sys.lastError()));
    QVERIFY2(sys.startSimulator({{address, QStringLiteral("std")}}), qPrintable(sys.lastError()));
    QVERIFY(sys.setPrinterState(address, {{QStringLiteral("state"), QStringLiteral("busy")}}));
    QVERIFY2(sys.addNetworkQueue(netQueue, address, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
    QVERIFY2(sys.addUsbQueue(usbQueue, serial, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
    QVERIFY2(sys.startService({E2eSystem::usbPrinter(serial, "state=busy\n")}), qPrintable(sys.lastError()));

    auto window = std::make_unique<VemoPrinterToolWidget>();
    QTableWidget* table = window->DeviceTable();
    auto shows = [table](const QString& queue, int status) {
        return ToolTableView::cellOf(table, queue, ToolTableView::State) == text(status);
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

QTEST_MAIN(TestE2eQueues)
#include "tst_e2e_queues.moc"
