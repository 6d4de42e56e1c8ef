// The poll schedule on a fake clock: when a printer is asked, how long a pass lasts,
// and when a printer counts as gone.
#include "PollSchedule.h"

#include <QtTest>

// Registers both enums so QTest data columns can hold them.
Q_DECLARE_METATYPE(PrinterLink::Way)
Q_DECLARE_METATYPE(LinkFailure)

class TestPollSchedule : public QObject
{
    Q_OBJECT

private slots:
    void decide_data();
    void decide();
    void failed_data();
    void failed();
    void idleQueriesCountFromTheLastQuery();
    void shortenedCadence();
};

void TestPollSchedule::decide_data()
{
    using Way = PrinterLink::Way;
    QTest::addColumn<Way>("way");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("queuePrinting");
    QTest::addColumn<qint64>("nowMs");  // the last query was at 0
    QTest::addColumn<bool>("query");
    QTest::addColumn<int>("passMs");
    QTest::addColumn<int>("dueInMs");

    // Five seconds after the last query: every row at this time must query at once, whatever its
    // cadence.
    const qint64 t = 5000;
    // The pass length depends on the way and state. USB takes 1500 ms in every state, and off-line
    // network printers take 10000 ms even after failures. Busy, printing, unknown and working
    // network printers take 1000 ms.
    QTest::newRow("USB ready") << Way::Usb << int(PRINTER_STATUS_READY) << 0 << false << t << true << 1500 << 0;
    QTest::newRow("USB off-line") << Way::Usb << int(PRINTER_STATUS_OFFLINE) << 0 << false << t << true << 1500 << 0;
    QTest::newRow("USB busy, queue printing") << Way::Usb << int(PRINTER_STATUS_BUSY) << 0 << true << t << true << 1500
                                              << 0;
    QTest::newRow("network off-line") << Way::Network << int(PRINTER_STATUS_OFFLINE) << 0 << false << t << true
                                      << 10000 << 0;
    QTest::newRow("network off-line after failures") << Way::Network << int(PRINTER_STATUS_OFFLINE) << 3 << false << t
                                                     << true << 10000 << 0;
    QTest::newRow("network busy") << Way::Network << int(PRINTER_STATUS_BUSY) << 0 << false << t << true << 1000 << 0;
    QTest::newRow("network printing") << Way::Network << int(PRINTER_STATUS_PRINTING) << 0 << false << t << true
                                      << 1000 << 0;
    QTest::newRow("network unknown state") << Way::Network << int(PRINTER_STATUS_UNKNOWN) << 0 << false << t << true
                                           << 1000 << 0;
    QTest::newRow("ready, queue printing") << Way::Network << int(PRINTER_STATUS_READY) << 0 << true << t << true
                                           << 1000 << 0;
    // Failed queries in a row do not change the decision for a ready printer.
    QTest::newRow("ready after a failed query") << Way::Network << int(PRINTER_STATUS_READY) << 1 << false << t
                                                << true << 1000 << 0;
    QTest::newRow("ready after five failed queries") << Way::Network << int(PRINTER_STATUS_READY) << 5 << false << t
                                                     << true << 1000 << 0;
    // An idle ready printer gets a 100 ms pass and waits 30000 ms after its last query. The wait
    // must be passed, not met: at exactly 30000 it is still due in 1 ms, and at 30001 it is
    // queried.
    QTest::newRow("ready and idle, just started") << Way::Network << int(PRINTER_STATUS_READY) << 0 << false
                                                  << qint64(0) << false << 100 << 30000;
    QTest::newRow("ready and idle, 10 s after a query") << Way::Network << int(PRINTER_STATUS_READY) << 0 << false
                                                        << qint64(10000) << false << 100 << 20000;
    QTest::newRow("ready and idle, exactly 30 s") << Way::Network << int(PRINTER_STATUS_READY) << 0 << false
                                                  << qint64(30000) << false << 100 << 1;
    QTest::newRow("ready and idle, past 30 s") << Way::Network << int(PRINTER_STATUS_READY) << 0 << false
                                               << qint64(30001) << true << 100 << 0;
}

void TestPollSchedule::decide()
{
    QFETCH(PrinterLink::Way, way);
    QFETCH(int, state);
    QFETCH(int, failures);
    QFETCH(bool, queuePrinting);
    QFETCH(qint64, nowMs);
    QFETCH(bool, query);
    QFETCH(int, passMs);
    QFETCH(int, dueInMs);

    // Default cadence with the last query at 0, so nowMs is the time since that query.
    const PollSchedule schedule(PollCadence(), 0);
    PollSchedule::Printer printer;
    printer.way = way;
    printer.state = state;
    printer.failuresInARow = failures;
    printer.queuePrinting = queuePrinting;
    // The queue's state is asked for only where it can change the decision.
    QCOMPARE(PollSchedule::queueMatters(printer), way == PrinterLink::Way::Network && state == PRINTER_STATUS_READY);

    const PollSchedule::Decision decision = schedule.decide(printer, nowMs);
    QCOMPARE(decision.query, query);
    QCOMPARE(decision.passMs, passMs);
    // dueInMs only means something when no query is made, so it is checked only then.
    if (!query)
        QCOMPARE(decision.dueInMs, dueInMs);
}

void TestPollSchedule::failed_data()
{
    using Way = PrinterLink::Way;
    QTest::addColumn<Way>("way");
    QTest::addColumn<LinkFailure>("failure");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("gone");

    // For USB the count is 1 after any failure, even with nine before, and only DeviceGone makes
    // the printer gone.
    QTest::newRow("USB device gone") << Way::Usb << LinkFailure::DeviceGone << 0 << 1 << true;
    QTest::newRow("USB stalled transfer") << Way::Usb << LinkFailure::NoReply << 0 << 1 << false;
    QTest::newRow("USB interface held") << Way::Usb << LinkFailure::NoAccess << 0 << 1 << false;
    QTest::newRow("USB refused frame, many before") << Way::Usb << LinkFailure::BadReply << 9 << 1 << false;
    // Network failures add up whatever their kind, and the sixth in a row, one past the default
    // limit of five, makes the printer gone.
    QTest::newRow("network first failure") << Way::Network << LinkFailure::NoReply << 0 << 1 << false;
    QTest::newRow("network fifth failure") << Way::Network << LinkFailure::NoReply << 4 << 5 << false;
    QTest::newRow("network sixth failure") << Way::Network << LinkFailure::NoReply << 5 << 6 << true;
    QTest::newRow("network sixth, a refused frame") << Way::Network << LinkFailure::BadReply << 5 << 6 << true;
    QTest::newRow("network bad address counts too") << Way::Network << LinkFailure::BadAddress << 5 << 6 << true;
}

void TestPollSchedule::failed()
{
    QFETCH(PrinterLink::Way, way);
    QFETCH(LinkFailure, failure);
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(bool, gone);

    // decide and failed run on a const schedule; only queried changes it.
    const PollSchedule schedule(PollCadence(), 0);
    const PollSchedule::Failure result = schedule.failed(way, failure, before);
    QCOMPARE(result.failuresInARow, after);
    QCOMPARE(result.gone, gone);
}

void TestPollSchedule::idleQueriesCountFromTheLastQuery()
{
    // The second argument is the time of the last query, 1000. The 30000 ms wait therefore ends at
    // 31000, and only 31001 queries.
    PollSchedule schedule(PollCadence(), 1000);
    PollSchedule::Printer idle;
    idle.state = PRINTER_STATUS_READY;

    QVERIFY(!schedule.decide(idle, 31000).query);
    QVERIFY(schedule.decide(idle, 31001).query);
    schedule.queried(31001);
    // After the query at 31001 the wait restarts: at 31101 the printer is due in 30000 - 100 =
    // 29900 ms.
    const PollSchedule::Decision next = schedule.decide(idle, 31101);
    QVERIFY(!next.query);
    QCOMPARE(next.dueInMs, 29900);

    // A query of another cadence counts as well: a printer that just turned ready waits
    // the whole interval from its last query.
    PollSchedule::Printer busy = idle;
    busy.state = PRINTER_STATUS_BUSY;
    QVERIFY(schedule.decide(busy, 40000).query);
    schedule.queried(40000);
    // Counted from the busy printer's query at 40000, so 30000 - 1000 = 29000.
    QCOMPARE(schedule.decide(idle, 41000).dueInMs, 29000);
}

void TestPollSchedule::shortenedCadence()
{
    PollCadence quick;
    quick.idleQueryMs = 300;
    quick.networkFailLimit = 1;
    const PollSchedule schedule(quick, 0);
    PollSchedule::Printer idle;
    idle.state = PRINTER_STATUS_READY;
    // With a 300 ms idle wait, at 200 the printer is due in 100 ms, and at 301 it is queried.
    QCOMPARE(schedule.decide(idle, 200).dueInMs, 100);
    QVERIFY(schedule.decide(idle, 301).query);
    // With a limit of 1, the first failure leaves the printer in place and the second makes it
    // gone.
    QVERIFY(!schedule.failed(PrinterLink::Way::Network, LinkFailure::NoReply, 0).gone);
    QVERIFY(schedule.failed(PrinterLink::Way::Network, LinkFailure::NoReply, 1).gone);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestPollSchedule)
#include "tst_poll_schedule.moc"
