// Queue changes across both programs: CUPS queues added and removed with lpadmin reach
// printerlist.ini and the tool's table within a cycle each.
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

// A change in CUPS shows in printerlist.ini at the service's next cycle (5 s apart);
// the tool reads that file every 3 s and each status file every second. The deadlines
// leave room for a loaded machine.
constexpr int kServiceCycleMs = 5000;
constexpr int kListDeadlineMs = kServiceCycleMs + 7000;
constexpr int kTableDeadlineMs = kListDeadlineMs + 3000 + 5000;

}  // namespace

class TestE2eQueues : public QObject
{
    Q_OBJECT

private slots:
    void queuesAddedAndRemovedReachBothPrograms();
};

void TestE2eQueues::queuesAddedAndRemovedReachBothPrograms()
{
    const QString first = QStringLiteral("E2E-First");
    const QString second = QString::fromUtf8("E2E-Second;$(id)办公室");
    const QString firstAddress = PrinterAddresses::at(3, 2);
    const QString secondAddress = PrinterAddresses::at(3, 3);

    E2eSystem sys;
    QVERIFY2(sys.startCups(), qPrintable(sys.lastError()));
    QVERIFY2(sys.startSimulator({{firstAddress, QStringLiteral("std")}, {secondAddress, QStringLiteral("std")}}),
             qPrintable(sys.lastError()));
    QVERIFY(sys.setPrinterState(firstAddress, {{QStringLiteral("state"), QStringLiteral("busy")}}));
    QVERIFY(sys.setPrinterState(secondAddress,
                                {{QStringLiteral("state"), QStringLiteral("busy")}, {QStringLiteral("toner"), QStringLiteral("2500")}}));
    QVERIFY2(sys.addNetworkQueue(first, firstAddress, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
    QVERIFY2(sys.startService(), qPrintable(sys.lastError()));

    auto window = std::make_unique<ToolWindow>();
    QTableView* table = window->DeviceTable();
    QTRY_COMPARE_WITH_TIMEOUT(sys.publishedPrinters(), QStringList{first}, kListDeadlineMs);
    QVERIFY2(waitFor([&] { return ToolTableView::cellOf(table, first, ToolTableView::State) == ToolTableView::statusText(PRINTER_STATUS_BUSY); },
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
    QCOMPARE(ToolTableView::cellOf(table, second, ToolTableView::State), ToolTableView::statusText(PRINTER_STATUS_BUSY));
    QVERIFY(QFile::exists(sys.statusFile(second)));

    // The first queue removed: the second moves up to the first position in both programs.
    QVERIFY2(sys.removeQueue(first), qPrintable(sys.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(sys.publishedPrinters(), QStringList{second}, kListDeadlineMs);
    QVERIFY(!QFile::exists(sys.statusFile(first)));
    QVERIFY2(waitFor([&] { return ToolTableView::names(table) == QStringList{second}; }, kTableDeadlineMs),
             qPrintable(ToolTableView::dump(table)));
    QVERIFY2(waitFor([&] { return ToolTableView::cell(table, 0, ToolTableView::Toner) == QLatin1String("25.00%")
                                  && ToolTableView::cell(table, 0, ToolTableView::State) == ToolTableView::statusText(PRINTER_STATUS_BUSY); },
                     kTableDeadlineMs),
             qPrintable(ToolTableView::dump(table)));

    window.reset();
}

QTEST_MAIN(TestE2eQueues)
#include "tst_e2e_queues.moc"
