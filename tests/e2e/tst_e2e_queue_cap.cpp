// The queue cap across both programs: with 300 queues of supported models, printer-service
// runs 256 status workers (the first 256 queues of the queue file; their printers are
// asked, the others never), lists them in printerlist.ini with Count=256, and the tool
// shows 256 rows.
#include "E2eSystem.h"
#include "PrinterAddresses.h"
#include "ToolTableView.h"
#include "ToolWindow.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace {

constexpr int kQueues = 300;
constexpr int kWatched = 256;

QString QueueOf(int i)
{
    return QStringLiteral("Cap-%1").arg(i, 3, 10, QLatin1Char('0'));
}

// Two groups of addresses: 127.B.10.x and 127.B.11.x.
QString AddressOf(int i)
{
    return PrinterAddresses::at(10 + i / 200, 2 + i % 200);
}

}  // namespace

class TestE2eQueueCap : public QObject
{
    Q_OBJECT

private slots:
    void threeHundredQueuesGive256Workers();
};

void TestE2eQueueCap::threeHundredQueuesGive256Workers()
{
    E2eSystem sys;
    // The queue file and PPDs written as the scheduler keeps them; no scheduler runs (the
    // service's job checks fail and its printers are asked as if nothing printed).
    QList<SimPrinterSpec> printers;
    QByteArray conf;
    for (int i = 0; i < kQueues; ++i) {
        printers << SimPrinterSpec{AddressOf(i), QStringLiteral("std")};
        conf += "<Printer " + QueueOf(i).toUtf8() + ">\nDeviceURI socket://" + AddressOf(i).toLatin1()
            + ":9100\nState Idle\n</Printer>\n";
        QVERIFY(CupsServer::writePpd(sys.root().cupsDir() + QStringLiteral("ppd/") + QueueOf(i) + QStringLiteral(".ppd"),
                                     E2eSystem::kStandardModel));
    }
    QFile confFile(sys.root().cupsDir() + QStringLiteral("printers.conf"));
    QVERIFY(confFile.open(QIODevice::WriteOnly));
    QCOMPARE(confFile.write(conf), qint64(conf.size()));
    confFile.close();
    QVERIFY2(sys.startSimulator(printers), qPrintable(sys.lastError()));
    // Busy printers are asked every second, so every worker shows itself soon.
    for (int i = 0; i < kQueues; ++i)
        QVERIFY(sys.setPrinterState(AddressOf(i), {{QStringLiteral("state"), QStringLiteral("busy")}}));
    QVERIFY2(sys.startService(), qPrintable(sys.lastError()));

    // The list: Count=256, the first 256 queues in the file's order.
    QStringList expected;
    for (int i = 0; i < kWatched; ++i)
        expected << QueueOf(i);
    QVERIFY2(waitFor([&] { return sys.publishedPrinters() == expected; }, 30000),
             qPrintable(sys.publishedPrinters().join(QLatin1Char(' '))));
    QSettings list(sys.root().cfgDir() + QStringLiteral("printerlist.ini"), QSettings::IniFormat);
    QCOMPARE(list.value(QStringLiteral("Main/Count")).toInt(), kWatched);

    // One worker per listed printer: each of them asked twice, which proves that all
    // workers run; by then none of the left-out printers has been asked once.
    QStringList unasked;
    const bool allAsked = waitFor([&] {
        unasked.clear();
        for (int i = 0; i < kWatched; ++i) {
            if (sys.simulator().requestCount(AddressOf(i)) < 2)
                unasked << QueueOf(i);
        }
        return unasked.isEmpty();
    }, 60000, 200);
    QVERIFY2(allAsked, qPrintable(QStringLiteral("asked fewer than twice: ") + unasked.join(QLatin1Char(' '))));
    for (int i = kWatched; i < kQueues; ++i)
        QVERIFY2(sys.simulator().requestCount(AddressOf(i)) == 0,
                 qPrintable(QStringLiteral("%1 asked %2 times").arg(QueueOf(i)).arg(sys.simulator().requestCount(AddressOf(i)))));
    QStringList statusFiles = QDir(sys.root().cfgDir()).entryList({QStringLiteral("*.dat")}, QDir::Files, QDir::Name);
    QCOMPARE(statusFiles.size(), kWatched);

    // The tool: one row per listed printer, in the list's order.
    auto window = std::make_unique<ToolWindow>();
    QTableView* table = window->DeviceTable();
    QVERIFY2(waitFor([&] { return ToolTableView::names(table) == expected; }, 30000),
             qPrintable(QStringLiteral("%1 rows: ").arg(ToolTableView::names(table).size())
                        + ToolTableView::names(table).join(QLatin1Char(' '))));
    QVERIFY2(waitFor([&] {
        return ToolTableView::cellOf(table, QueueOf(kWatched - 1), ToolTableView::State)
            == ToolTableView::statusText(PRINTER_STATUS_BUSY);
    }, 30000), qPrintable(ToolTableView::dump(table).right(2000)));
    QVERIFY2(sys.service().isRunning(), qPrintable(sys.service().lastError()));
    window.reset();
}

QTEST_MAIN(TestE2eQueueCap)
#include "tst_e2e_queue_cap.moc"
