// Queue changes and silent printers across both programs: CUPS queues added and removed
// with lpadmin reach printerlist.ini and the tool's table within a cycle each; a network
// printer that stops answering and a USB printer that is unplugged turn off-line in the
// service (status file removed) and in the tool (row shows the off-line text).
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
    void silentPrinterTurnsOffLine_data();
    void silentPrinterTurnsOffLine();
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

void TestE2eQueues::silentPrinterTurnsOffLine_data()
{
    QTest::addColumn<bool>("usb");
    QTest::addColumn<QString>("queue");
    QTest::addColumn<int>("goneDeadlineMs");
    // Six failed queries of up to 2 s each, about a second apart.
    QTest::newRow("network printer stops answering") << false << QStringLiteral("E2E-Silent") << 45000;
    // The next query, 1.5 s later, finds no such device on the bus.
    QTest::newRow("USB printer unplugged") << true << QString::fromUtf8("E2E-USB-Büro") << 10000;
}

void TestE2eQueues::silentPrinterTurnsOffLine()
{
    QFETCH(bool, usb);
    QFETCH(QString, queue);
    QFETCH(int, goneDeadlineMs);
    const QString address = QStringLiteral("127.88.3.4");
    const QString serial = QStringLiteral("E2EUSB01");

    E2eSystem sys;
    QVERIFY2(sys.startCups(), qPrintable(sys.lastError()));
    if (usb) {
        QVERIFY2(sys.addUsbQueue(queue, serial, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
        QVERIFY2(sys.startService({E2eSystem::usbPrinter(serial, "state=busy\n")}), qPrintable(sys.lastError()));
    } else {
        QVERIFY2(sys.startSimulator({{address, QStringLiteral("std")}}), qPrintable(sys.lastError()));
        QVERIFY(sys.setPrinterState(address, {{QStringLiteral("state"), QStringLiteral("busy")}}));
        QVERIFY2(sys.addNetworkQueue(queue, address, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
        QVERIFY2(sys.startService(), qPrintable(sys.lastError()));
    }

    auto window = std::make_unique<VemoPrinterToolWidget>();
    QTableWidget* table = window->DeviceTable();
    QVERIFY2(waitFor([&] { return ToolTableView::cellOf(table, queue, ToolTableView::State) == text(PRINTER_STATUS_BUSY); },
                     kTableDeadlineMs),
             qPrintable(ToolTableView::dump(table)));
    QVERIFY(QFile::exists(sys.statusFile(queue)));

    if (usb)
        QVERIFY(sys.service().setUsbControl(serial, "state=busy\npresent=0\n"));
    else
        QVERIFY(sys.setPrinterState(address, {{QStringLiteral("state"), QStringLiteral("busy")}, {QStringLiteral("silent"), QStringLiteral("1")}}));

    QVERIFY2(waitFor([&] { return !QFile::exists(sys.statusFile(queue)); }, goneDeadlineMs),
             "the service kept the status file of a printer that is gone");
    // The tool shows the last state until its reader has missed the file about ten times.
    QVERIFY2(waitFor([&] { return ToolTableView::cellOf(table, queue, ToolTableView::State) == text(PRINTER_STATUS_OFFLINE); },
                     20000),
             qPrintable(ToolTableView::dump(table)));
    QCOMPARE(sys.publishedPrinters(), QStringList{queue});
    QCOMPARE(ToolTableView::names(table), QStringList{queue});

    if (usb) {
        // Plugged in again: the next reply brings file and state back.
        QVERIFY(sys.service().setUsbControl(serial, "state=busy\n"));
        QVERIFY2(waitFor([&] { return ToolTableView::cellOf(table, queue, ToolTableView::State) == text(PRINTER_STATUS_BUSY); },
                         10000),
                 qPrintable(ToolTableView::dump(table)));
        QVERIFY(QFile::exists(sys.statusFile(queue)));
    }

    window.reset();
}

QTEST_MAIN(TestE2eQueues)
#include "tst_e2e_queues.moc"
