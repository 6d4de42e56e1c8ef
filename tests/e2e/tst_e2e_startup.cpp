// Start order and restarts: the tray tool started before printer-service (no list file
// yet), and printer-service stopped and started again while the tool runs. The tool's
// table catches up each time without a restart of the tool, also with a printer of the
// KZ family, whose replies the tool decodes by its queue name.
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

class TestE2eStartup : public QObject
{
    Q_OBJECT

private slots:
    void toolCatchesUpWithLaterAndRestartedService();
};

void TestE2eStartup::toolCatchesUpWithLaterAndRestartedService()
{
    const QString office = QString::fromUtf8("E2E-Office-前台");
    const QString officeAddress = PrinterAddresses::at(4, 2);
    // The KZ family: model "Varnik KL3310", and a queue name that tells the tool so.
    const QString lab = QStringLiteral("KL3310-Lab");
    const QString labAddress = PrinterAddresses::at(4, 3);

    E2eSystem sys;
    QVERIFY2(sys.startCups(), qPrintable(sys.lastError()));
    QVERIFY2(sys.startSimulator({{officeAddress, QStringLiteral("std")}, {labAddress, QStringLiteral("kz")}}),
             qPrintable(sys.lastError()));
    QVERIFY(sys.setPrinterState(officeAddress, {{QStringLiteral("state"), QStringLiteral("busy")}}));
    QVERIFY(sys.setPrinterState(labAddress, {{QStringLiteral("state"), QStringLiteral("busy")}, {QStringLiteral("toner"), QStringLiteral("75")}}));
    QVERIFY2(sys.addNetworkQueue(office, officeAddress, E2eSystem::kStandardModel), qPrintable(sys.lastError()));

    // The tool first, into a root where the service has written nothing yet.
    QVERIFY(!QFile::exists(sys.root().cfgDir() + QStringLiteral("printerlist.ini")));
    auto window = std::make_unique<ToolWindow>();
    QTableView* table = window->DeviceTable();
    QCOMPARE(table->model()->rowCount(), 0);

    QVERIFY2(sys.startService(), qPrintable(sys.lastError()));
    QVERIFY2(waitFor([&] { return ToolTableView::cellOf(table, office, ToolTableView::State) == ToolTableView::statusText(PRINTER_STATUS_BUSY)
                                  && ToolTableView::cellOf(table, office, ToolTableView::Toner) == QLatin1String("50.00%"); },
                     kTableDeadlineMs),
             qPrintable(ToolTableView::dump(table)));

    // The service goes away; the tool keeps its rows and the last state it read.
    sys.stopService();
    QVERIFY(sys.setPrinterState(officeAddress, {{QStringLiteral("state"), QStringLiteral("printing")}, {QStringLiteral("toner"), QStringLiteral("2500")}}));
    QCOMPARE(ToolTableView::names(table), QStringList{office});
    QCOMPARE(ToolTableView::cellOf(table, office, ToolTableView::State), ToolTableView::statusText(PRINTER_STATUS_BUSY));

    // Back with the same queues: the fresh service rewrites the status file, and the
    // tool shows what the printer reports now.
    QVERIFY2(sys.startService(), qPrintable(sys.lastError()));
    QVERIFY2(waitFor([&] { return ToolTableView::cellOf(table, office, ToolTableView::State) == ToolTableView::statusText(PRINTER_STATUS_PRINTING)
                                  && ToolTableView::cellOf(table, office, ToolTableView::Toner) == QLatin1String("25.00%"); },
                     kTableDeadlineMs),
             qPrintable(ToolTableView::dump(table)));

    // Down again while a queue is added; the restarted service publishes both.
    sys.stopService();
    QVERIFY2(sys.addNetworkQueue(lab, labAddress, E2eSystem::kKzModel), qPrintable(sys.lastError()));
    QVERIFY2(sys.startService(), qPrintable(sys.lastError()));
    QVERIFY2(waitFor([&] { return ToolTableView::names(table) == QStringList{office, lab}
                                  && ToolTableView::cellOf(table, lab, ToolTableView::Toner) == QLatin1String("75.00%")
                                  && ToolTableView::cellOf(table, office, ToolTableView::Toner) == QLatin1String("25.00%"); },
                     kTableDeadlineMs),
             qPrintable(ToolTableView::dump(table)));
    QCOMPARE(sys.publishedPrinters(), (QStringList{office, lab}));
    QCOMPARE(ToolTableView::cellOf(table, lab, ToolTableView::Connection), QString::fromUtf8("网络(") + labAddress + QLatin1Char(')'));
    QCOMPARE(ToolTableView::cellOf(table, office, ToolTableView::State), ToolTableView::statusText(PRINTER_STATUS_PRINTING));

    window.reset();
}

QTEST_MAIN(TestE2eStartup)
#include "tst_e2e_startup.moc"
