// PrinterEventReporter and SchedulerEventReporter fed pass outcomes with a hand-moved
// clock: which passes print a line, what it says, and how repeats are held back.
#include "PrinterEventReporter.h"
#include "QueueListReporter.h"
#include "UdpPrinterSocket.h"

#include <QtTest>

// QTest data columns and QFETCH need a registered metatype, so this lets a list of status codes
// serve as a column in codesAppearAndClear_data.
Q_DECLARE_METATYPE(QList<enErrorStatus>)

namespace {

// One minute in milliseconds, the unit of the hand-moved clock; ten of them is the span after
// which the tests expect a held-back report to go out.
constexpr qint64 kMinute = 60 * 1000;

// Takes the place of the journal and the clock. Lines and levels grow in step, one entry each per
// emitted message, and now is moved only by the test.
struct Recorder
{
    QStringList lines;
    QList<EventLog::Level> levels;
    qint64 now = 0;

    // The lambda captures this, so the Recorder must outlive every reporter it is handed to.
    PrinterEventReporter::Sink Sink()
    {
        return [this](EventLog::Level level, const QString& text) {
            levels.append(level);
            lines.append(text);
        };
    }
    // Reads now at each call instead of copying it, so advancing rec.now between calls is what the
    // reporter sees as time passing.
    EventRateLimiter::Clock Clock()
    {
        return [this] { return now; };
    }
    // Clears levels along with lines, so any check of rec.levels has to come before Take, as the
    // off-line and write tests do.
    QStringList Take()
    {
        const QStringList taken = lines;
        lines.clear();
        levels.clear();
        return taken;
    }
};

// Status is ERROR exactly when the error list is non-empty; warnings alone leave it READY, and
// both counts mirror the list sizes.
stPrinterState State(QList<enErrorStatus> errors = {}, QList<enErrorStatus> warnings = {})
{
    stPrinterState state;
    state.enCurrentStatus = errors.isEmpty() ? PRINTER_STATUS_READY : PRINTER_STATUS_ERROR;
    state.listError = errors;
    state.listWarning = warnings;
    state.iNumberOfError = errors.size();
    state.iNumberOfWarning = warnings.size();
    return state;
}

}  // namespace

class TestPrinterEventReporter : public QObject
{
    Q_OBJECT

private slots:
    // Fifty identical good polls a second apart: only the first, which brings the printer on-line,
    // may print anything.
    void onlineOnceThenSilentPolls()
    {
        Recorder rec;
        PrinterEventReporter reporter(QStringLiteral("KL3310"), rec.Sink(), rec.Clock());
        for (int i = 0; i < 50; ++i) {
            reporter.queryOk(State());
            rec.now += 1000;
        }
        QCOMPARE(rec.Take(), QStringList{QStringLiteral("[KL3310] on-line")});
    }

    // A failure not marked as off-line stays silent however many come. The marked one prints at
    // Warning level with the count and the reason, here 6 giving "after 6 failed queries".
    void offlineOnlyWhenMarkedWithFailureCount()
    {
        Recorder rec;
        PrinterEventReporter reporter(QStringLiteral("net"), rec.Sink(), rec.Clock());
        reporter.queryOk(State());
        rec.Take();
        for (int i = 1; i <= 5; ++i)
            reporter.queryFailed(i, false, QStringLiteral("no reply within 2 s"));
        QVERIFY(rec.lines.isEmpty());
        reporter.queryFailed(6, true, QStringLiteral("no reply within 2 s"));
        QCOMPARE(rec.levels, QList<EventLog::Level>{EventLog::Level::Warning});
        QCOMPARE(rec.Take(), QStringList{QStringLiteral("[net] off-line after 6 failed queries: no reply within 2 s")});

        // Coming back from off-line prints on-line again.
        reporter.queryOk(State());
        QCOMPARE(rec.Take(), QStringList{QStringLiteral("[net] on-line")});
    }

    // Off-line is reported at once. Repeated markings then stay silent until ten minutes after
    // that report, when a shorter reminder goes out.
    void offlineReminderAtMostEveryTenMinutes()
    {
        Recorder rec;
        PrinterEventReporter reporter(QStringLiteral("usb"), rec.Sink(), rec.Clock());
        reporter.queryFailed(1, true, QStringLiteral("device gone"));
        QCOMPARE(rec.Take(), QStringList{QStringLiteral("[usb] off-line after 1 failed query: device gone")});
        // A USB printer that stays away is marked off-line every pass (1.5 s).
        for (qint64 t = 0; t < 10 * kMinute - 1500; t += 1500) {
            // t runs 0, 1500, and so on while below 598500, so 399 passes move now to 598500 ms,
            // just short of ten minutes after the report at 0.
            rec.now += 1500;
            reporter.queryFailed(1, true, QStringLiteral("device gone"));
        }
        QVERIFY2(rec.lines.isEmpty(), qPrintable(rec.lines.join('\n')));
        // This step reaches 600000 ms, exactly ten minutes, and the reminder is expected here, so
        // the limit is inclusive.
        rec.now += 1500;
        reporter.queryFailed(1, true, QStringLiteral("device gone"));
        QCOMPARE(rec.Take(), QStringList{QStringLiteral("[usb] still off-line: device gone")});

        // Back on-line and off again: reported at once, not held back by the old reminder.
        reporter.queryOk(State());
        rec.now += 1000;
        // No reason is given, so the line ends after the count. One failure reads "query" where
        // six read "queries".
        reporter.queryFailed(1, true);
        // The extra parentheses keep the comma inside the braced list from splitting the QCOMPARE
        // macro's arguments; the same holds in later checks.
        QCOMPARE(rec.Take(), (QStringList{QStringLiteral("[usb] on-line"), QStringLiteral("[usb] off-line after 1 failed query")}));
    }

    // Each row gives the codes before and after one change and the lines that change alone should
    // produce, in order.
    void codesAppearAndClear_data()
    {
        QTest::addColumn<QList<enErrorStatus>>("errorsBefore");
        QTest::addColumn<QList<enErrorStatus>>("warningsBefore");
        QTest::addColumn<QList<enErrorStatus>>("errorsAfter");
        QTest::addColumn<QList<enErrorStatus>>("warningsAfter");
        QTest::addColumn<QStringList>("expected");
        using L = QList<enErrorStatus>;
        QTest::newRow("jam appears") << L{} << L{} << L{ERROR_PAPER_JAM_INSIDE} << L{}
                                     << QStringList{QStringLiteral("[q] error 34 (paper jam inside)")};
        QTest::newRow("jam clears") << L{ERROR_PAPER_JAM_INSIDE} << L{} << L{} << L{}
                                    << QStringList{QStringLiteral("[q] error 34 (paper jam inside) cleared")};
        QTest::newRow("warning appears beside an error")
            << L{ERROR_FRONT_COVER_OPEN} << L{} << L{ERROR_FRONT_COVER_OPEN} << L{ERROR_TONER_LOW}
            << QStringList{QStringLiteral("[q] warning 11 (toner low)")};
        // When one code replaces another, the new code's line is expected before the old one's
        // cleared line.
        QTest::newRow("one replaces another")
            << L{ERROR_PAPER_JAM_TRAY} << L{} << L{ERROR_FRONT_COVER_OPEN} << L{}
            << QStringList{QStringLiteral("[q] error 6 (front cover open)"),
                           QStringLiteral("[q] error 35 (paper jam at the tray) cleared")};
        QTest::newRow("order change is no event")
            << L{ERROR_PAPER_JAM_TRAY, ERROR_FRONT_COVER_OPEN} << L{} << L{ERROR_FRONT_COVER_OPEN, ERROR_PAPER_JAM_TRAY}
            << L{} << QStringList{};
    }

    void codesAppearAndClear()
    {
        QFETCH(QList<enErrorStatus>, errorsBefore);
        QFETCH(QList<enErrorStatus>, warningsBefore);
        QFETCH(QList<enErrorStatus>, errorsAfter);
        QFETCH(QList<enErrorStatus>, warningsAfter);
        QFETCH(QStringList, expected);
        Recorder rec;
        PrinterEventReporter reporter(QStringLiteral("q"), rec.Sink(), rec.Clock());
        // The first state sets the baseline, and its on-line and code lines are thrown away; only
        // the difference to the second state is checked.
        reporter.queryOk(State(errorsBefore, warningsBefore));
        rec.Take();
        reporter.queryOk(State(errorsAfter, warningsAfter));
        reporter.queryOk(State(errorsAfter, warningsAfter));  // the same state again: silent
        QCOMPARE(rec.Take(), expected);
    }

    // A printer that went off-line with a jam reports it again on return, after the on-line line,
    // though the jam never cleared.
    void codesOfAnOfflinePrinterAreReportedAfresh()
    {
        Recorder rec;
        PrinterEventReporter reporter(QStringLiteral("q"), rec.Sink(), rec.Clock());
        reporter.queryOk(State({ERROR_PAPER_JAM_INSIDE}));
        reporter.queryFailed(6, true);
        rec.Take();
        reporter.queryOk(State({ERROR_PAPER_JAM_INSIDE}));
        QCOMPARE(rec.Take(), (QStringList{QStringLiteral("[q] on-line"), QStringLiteral("[q] error 34 (paper jam inside)")}));
    }

    // Cancels for two different jobs are both printed; the failed one has its reason appended
    // after a colon.
    void cancelLines()
    {
        Recorder rec;
        PrinterEventReporter reporter(QStringLiteral("q"), rec.Sink(), rec.Clock());
        reporter.cancelSent(QStringLiteral("q-17"), true);
        reporter.cancelSent(QStringLiteral("q-18"), false, QStringLiteral("no such device"));
        QCOMPARE(rec.Take(), (QStringList{QStringLiteral("[q] cancel sent to the printer for job q-17"),
                                          QStringLiteral("[q] cancel for job q-18 could not be sent to the printer: no such device")}));
    }

    // A hundred failures a second apart print only the first, at Error level. Ten minutes after
    // that report the next one goes out with the count held back since: 100 calls less the one
    // reported gives 99.
    void writeFailureLimitedAndRecovery()
    {
        Recorder rec;
        PrinterEventReporter reporter(QStringLiteral("q"), rec.Sink(), rec.Clock());
        const QString path = QStringLiteral("/r/cfg/q.dat");
        reporter.writeOk(path);  // never failed: nothing to say
        for (int i = 0; i < 100; ++i) {
            reporter.writeFailed(path, QStringLiteral("Permission denied"));
            rec.now += 1000;
        }
        QCOMPARE(rec.levels, QList<EventLog::Level>{EventLog::Level::Error});
        QCOMPARE(rec.Take(), QStringList{QStringLiteral("[q] cannot write /r/cfg/q.dat: Permission denied")});
        // Sets the clock outright to 600000 ms, ten minutes after the first report at 0, instead
        // of adding to it.
        rec.now = 10 * kMinute;
        reporter.writeFailed(path, QStringLiteral("Permission denied"));
        QCOMPARE(rec.Take(), QStringList{QStringLiteral(
                                 "[q] cannot write /r/cfg/q.dat: Permission denied (99 more failed writes since the last report)")});
        // Recovery prints once; the second good write has nothing new to say.
        reporter.writeOk(path);
        reporter.writeOk(path);
        QCOMPARE(rec.Take(), QStringList{QStringLiteral("[q] /r/cfg/q.dat written again")});
        // A failure after recovery is reported at once, not held back by the ten minutes since the
        // last report.
        reporter.writeFailed(path, QStringLiteral("No space left on device"));
        QCOMPARE(rec.Take(), QStringList{QStringLiteral("[q] cannot write /r/cfg/q.dat: No space left on device")});
    }

    // Two calls per loop for twenty loops give 40 failures within 2 s, and only the first of them
    // prints. After ten more minutes the next report counts the 39 held back, not itself.
    void schedulerOneLineForAllWorkers()
    {
        Recorder rec;
        // Every worker's failed look reaches the one reporter of the service.
        SchedulerEventReporter scheduler(rec.Sink(), rec.Clock());
        // Reachable before any failure is the starting state and prints nothing.
        scheduler.setReachable(true);
        QVERIFY(rec.lines.isEmpty());
        for (int i = 0; i < 20; ++i) {
            scheduler.setReachable(false, QStringLiteral("Connection refused"));  // worker a
            scheduler.setReachable(false, QStringLiteral("Connection refused"));  // worker b
            rec.now += 100;
        }
        QCOMPARE(rec.Take(), QStringList{QStringLiteral("CUPS scheduler unreachable: Connection refused")});
        rec.now += 10 * kMinute;
        scheduler.setReachable(false, QStringLiteral("Connection refused"));
        QCOMPARE(rec.Take(), QStringList{QStringLiteral(
                                 "CUPS scheduler unreachable: Connection refused (still, 39 failed attempts since the last report)")});
        scheduler.setReachable(true);
        scheduler.setReachable(true);
        QCOMPARE(rec.Take(), QStringList{QStringLiteral("CUPS scheduler reachable again")});
        scheduler.setReachable(false, QStringLiteral("Connection refused"));
        QCOMPARE(rec.Take(), QStringList{QStringLiteral("CUPS scheduler unreachable: Connection refused")});
    }

    // A new reporter's first update describes the whole list in one line. Later updates print only
    // the queues removed or added, and an unchanged list prints nothing.
    void queueList()
    {
        Recorder rec;
        QueueListReporter reporter(rec.Sink());
        const stPrinterInfo office{QStringLiteral("Office"), QStringLiteral("Varnik KL3310"), ConnectionType::Network, QStringLiteral("127.0.83.1"),
                                   QStringLiteral("socket://127.0.83.1:9100")};
        const stPrinterInfo desk{QStringLiteral("Desk"), QStringLiteral("Varnik KL4410 Pro"), ConnectionType::Usb,
                                 QStringLiteral("Varnik/KL4410%20Vaz?serial=A1"), QStringLiteral("usb://Varnik/KL4410%20Vaz?serial=A1")};
        reporter.update({});
        QCOMPARE(rec.Take(), QStringList{QStringLiteral("watching no queues (none of a supported printer)")});
        for (int i = 0; i < 3; ++i)
            reporter.update({});
        QVERIFY(rec.lines.isEmpty());
        reporter.update({office, desk});
        QCOMPARE(rec.Take(), (QStringList{QStringLiteral("queue added: Office (Varnik KL3310, network 127.0.83.1)"),
                                          QStringLiteral("queue added: Desk (Varnik KL4410 Pro, USB Varnik/KL4410%20Vaz?serial=A1)")}));
        reporter.update({office, desk});
        QVERIFY(rec.lines.isEmpty());
        stPrinterInfo moved = office;
        moved.strPort = QStringLiteral("127.0.83.2");
        moved.strURI = QStringLiteral("socket://127.0.83.2");
        // Moving Office to another port counts as removing the old entry and adding a new one, and
        // Desk, left out, is removed too. Removals are expected before additions.
        reporter.update({moved});
        QCOMPARE(rec.Take(), (QStringList{QStringLiteral("queue removed: Office (Varnik KL3310, network 127.0.83.1)"),
                                          QStringLiteral("queue removed: Desk (Varnik KL4410 Pro, USB Varnik/KL4410%20Vaz?serial=A1)"),
                                          QStringLiteral("queue added: Office (Varnik KL3310, network 127.0.83.2)")}));

        // A fresh reporter whose first list holds two queues names them in one "watching 2 queues"
        // line instead of two "queue added" lines.
        QueueListReporter atStart(rec.Sink());
        atStart.update({office, desk});
        QCOMPARE(rec.Take(), QStringList{QStringLiteral(
                                 "watching 2 queues: Office (Varnik KL3310, network 127.0.83.1), "
                                 "Desk (Varnik KL4410 Pro, USB Varnik/KL4410%20Vaz?serial=A1)")});
    }

    // Network codes come from UdpPrinterSocket, and a code it does not name reads as "error" plus
    // the number. Each USB row pins one fixed text for its code.
    void queryFailureTexts_data()
    {
        QTest::addColumn<bool>("usb");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("no reply") << false << int(UdpPrinterSocket::NoReply) << "no valid reply within 2 s";
        QTest::newRow("bad address") << false << int(UdpPrinterSocket::BadAddress) << "bad printer address, or an unreadable reply";
        QTest::newRow("network, other") << false << -1234 << "error -1234";
        QTest::newRow("usb gone") << true << -5 << "printer not found on the USB bus";
        QTest::newRow("usb not opened") << true << -4 << "the USB device could not be opened or read";
        QTest::newRow("usb claimed") << true << -6 << "the printer's interface is held by another driver";
        QTest::newRow("usb timeout") << true << -7 << "USB error: Operation timed out";
    }
    void queryFailureTexts()
    {
        QFETCH(bool, usb);
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(PrinterEventReporter::queryFailureText(usb, code), text);
    }

    // Walks every code from 0 to ERROR_STATUS_COUNT minus one. The hash keeps the first code seen
    // with each name, so a clash can name both codes.
    void everyCodeHasAName()
    {
        // Two codes with one name would make two faults read alike in the journal.
        QHash<QString, int> codeOfName;
        for (int code = 0; code < ERROR_STATUS_COUNT; ++code) {
            const QString name = PrinterEventReporter::codeName(code);
            QVERIFY2(!name.isEmpty(), qPrintable(QStringLiteral("code %1 has no name").arg(code)));
            QVERIFY2(!codeOfName.contains(name), qPrintable(QStringLiteral("codes %1 and %2 are both named \"%3\"")
                                                                 .arg(codeOfName.value(name))
                                                                 .arg(code)
                                                                 .arg(name)));
            codeOfName.insert(name, code);
        }
        // Codes outside the range on either side fall back to "code" and the number.
        QCOMPARE(PrinterEventReporter::codeName(ERROR_STATUS_COUNT), QStringLiteral("code 50"));
        QCOMPARE(PrinterEventReporter::codeName(-1), QStringLiteral("code -1"));
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestPrinterEventReporter)
#include "tst_printer_event_reporter.moc"
