// A CUPS queue stopped and resumed on a private scheduler (cupsdisable, cupsenable) while
// printer-service and the tray tool run: the state cell carries the paused mark and loses
// it again, each soon after the scheduler's change. The times are printed for the record
// (how long each takes is measured, not judged, here: the deadlines are generous).
#include "E2eSystem.h"
#include "PrinterAddresses.h"
#include "ToolTableView.h"
#include "ToolWindow.h"
#include "WaitFor.h"

#include <QElapsedTimer>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace {

constexpr int kTableDeadlineMs = 15000;
// Each pause and each resume must show in the table within this bound; the times actually taken
// are only printed.
constexpr int kPauseDeadlineMs = 10000;

}  // namespace

class TestE2ePausedQueue : public QObject
{
    Q_OBJECT

private slots:
    void aStoppedQueueShowsPausedUntilItResumes();
};

void TestE2ePausedQueue::aStoppedQueueShowsPausedUntilItResumes()
{
    const QString queue = QString::fromUtf8("E2E-Paused-前台");
    // A second queue on its own printer, which is never stopped and must keep the plain busy text
    // while the first is paused.
    const QString other = QStringLiteral("E2E-Running");
    const QString address = PrinterAddresses::at(5, 2);
    const QString otherAddress = PrinterAddresses::at(5, 3);

    E2eSystem sys;
    QVERIFY2(sys.startCups(), qPrintable(sys.lastError()));
    QVERIFY2(sys.startSimulator({{address, QStringLiteral("std")}, {otherAddress, QStringLiteral("std")}}),
             qPrintable(sys.lastError()));
    // Both printers report busy, so both rows show the busy text and the paused state is told
    // apart only by the mark.
    QVERIFY(sys.setPrinterState(address, {{QStringLiteral("state"), QStringLiteral("busy")}}));
    QVERIFY(sys.setPrinterState(otherAddress, {{QStringLiteral("state"), QStringLiteral("busy")}}));
    QVERIFY2(sys.addNetworkQueue(queue, address, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
    QVERIFY2(sys.addNetworkQueue(other, otherAddress, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
    QVERIFY2(sys.startService(), qPrintable(sys.lastError()));

    auto window = std::make_unique<ToolWindow>();
    QTableView* table = window->DeviceTable();
    const QString busy = ToolTableView::statusText(PRINTER_STATUS_BUSY);
    // The paused state is the printer's own state text with the mark appended, e.g. the busy text
    // followed by the mark.
    const QString paused = busy + QString::fromUtf8("（队列已暂停）");
    auto stateOf = [&](const QString& q) { return ToolTableView::cellOf(table, q, ToolTableView::State); };
    QVERIFY2(waitFor([&] { return stateOf(queue) == busy && stateOf(other) == busy; }, kTableDeadlineMs),
             qPrintable(ToolTableView::dump(table)));

    // Two rounds check that the mark can come and go again, not just once after start-up.
    for (int round = 1; round <= 2; ++round) {
        QElapsedTimer clock;
        // The clock starts before cupsdisable runs, so the time printed includes the client
        // command as well as the tool's reaction.
        clock.start();
        QVERIFY(sys.cups().runClient(QStringLiteral("cupsdisable"), {queue}).ok());
        QVERIFY2(waitFor([&] { return stateOf(queue) == paused; }, kPauseDeadlineMs, 10), qPrintable(ToolTableView::dump(table)));
        const qint64 shown = clock.elapsed();
        // Stopping one queue leaves the other queue's row unchanged.
        QCOMPARE(stateOf(other), busy);

        // Restarted so that the second time measures only the resume, from cupsenable to the
        // mark's disappearance.
        clock.restart();
        QVERIFY(sys.cups().runClient(QStringLiteral("cupsenable"), {queue}).ok());
        QVERIFY2(waitFor([&] { return stateOf(queue) == busy; }, kPauseDeadlineMs, 10), qPrintable(ToolTableView::dump(table)));
        const qint64 gone = clock.elapsed();
        // The two times are printed for each round and not compared against any limit beyond the
        // wait deadline.
        qInfo("round %d: queue stopped -> paused shown after %lld ms; resumed -> mark gone after %lld ms", round,
              static_cast<long long>(shown), static_cast<long long>(gone));
    }
}

QTEST_MAIN(TestE2ePausedQueue)
#include "tst_e2e_paused_queue.moc"
