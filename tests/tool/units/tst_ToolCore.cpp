// The tool's rules that need no display, in a process without one: the table model,
// the cancel decision and the alert policy.
#include "AlertPolicy.h"
#include "CancelDecision.h"
#include "PrinterTableModel.h"
#include "ToolListEntry.h"
#include "ToolTexts.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Builds one printer entry: InitToolPrinterInfo fills the info's defaults first, then name, model,
// network connection and port are set, with the status and remaining toner given by the caller.
stPrinterManager Printer(const QString& name, const QString& port, int status, quint64 toner)
{
    stPrinterManager p;
    InitToolPrinterInfo(p.stInfo);
    p.stInfo.strPrinterName = name;
    p.stInfo.enType = QStringLiteral("Varnik KL2200");
    p.stInfo.iConnectType = ConnectionType::Network;
    p.stInfo.strPort = port;
    p.stState.enCurrentStatus = status;
    p.stState.dwRemainingToner = toner;
    return p;
}

// Expected texts in Chinese are written as UTF-8 literals and converted here.
QString Zh(const char* text)
{
    return QString::fromUtf8(text);
}

}  // namespace

class TestToolCore : public QObject
{
    Q_OBJECT

private slots:
    void modelShowsTheListAndFollowsItsRows()
    {
        PrinterTableModel model;
        // The tester checks the model's consistency after every change it makes and reports any
        // breach as a QtTest failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // A name this long is checked in the tooltip of column 0, which carries the full name.
        const QString longName = QStringLiteral("KL4410-Accounting-Second-Floor-East-Wing");
        // Toner shows as a percentage with two decimals: 4200 reads 42.00% and 0 reads 0.00%.
        model.SetPrinters({Printer(QStringLiteral("A"), QStringLiteral("10.0.0.1"), PRINTER_STATUS_OFFLINE, 0),
                           Printer(longName, QStringLiteral("10.0.0.2"), PRINTER_STATUS_READY, 4200)});
        QCOMPARE(model.rowCount(), 2);
        // Four columns: name, connection with its port, toner and state; only these headers and
        // cells are checked.
        QCOMPARE(model.columnCount(), 4);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), Zh("打印机名称"));
        QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), Zh("状态"));
        QCOMPARE(model.index(0, 1).data().toString(), Zh("网络(10.0.0.1)"));
        QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("0.00%"));
        QCOMPARE(model.index(0, 3).data().toString(), Zh("脱机"));
        QCOMPARE(model.index(1, 2).data().toString(), QStringLiteral("42.00%"));
        QCOMPARE(model.index(1, 0).data(Qt::ToolTipRole).toString(), longName);
        QVERIFY(!model.index(1, 3).data(Qt::ToolTipRole).isValid());  // no fault, no tooltip
        // No cell of row 1, in any column, may be edited.
        for (int column = 0; column < 4; ++column)
            QVERIFY2(!(model.flags(model.index(1, column)) & Qt::ItemIsEditable),
                     qPrintable(QStringLiteral("column %1 is editable").arg(column)));

        // A reader's news reaches its row only, and every fault shows in the tooltip.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Same name and port as row 1, with toner 4100; the model takes news only for the row that
        // still holds that printer.
        stPrinterManager jammed = Printer(longName, QStringLiteral("10.0.0.2"), PRINTER_STATUS_READY, 4100);
        jammed.stState.listError = {ERROR_PAPER_JAM_INSIDE};
        jammed.stState.listWarning = {ERROR_TONER_LOW};
        // The accepted update emits exactly one dataChanged, and that signal starts at row 1.
        QVERIFY(model.UpdatePrinter(1, jammed));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
        // The state cell shows the error's short text; the tooltip lists each error and then each
        // warning with its remedy, one per line.
        QCOMPARE(model.index(1, 3).data().toString(), Zh("设备内卡纸"));
        QCOMPARE(model.index(1, 3).data(Qt::ToolTipRole).toString(), Zh("设备内卡纸：请拉出纸张\n碳粉不足：请更换碳粉盒"));
        QCOMPARE(model.index(0, 3).data().toString(), Zh("脱机"));

        // News of a printer the row no longer holds, or of a row that is not there: nothing.
        QVERIFY(!model.UpdatePrinter(0, jammed));
        // Row 0 holds printer "A", so the jammed printer's news is refused there; rows 2 and -1
        // lie outside the two rows.
        QVERIFY(!model.UpdatePrinter(2, jammed));
        QVERIFY(!model.UpdatePrinter(-1, jammed));
        QCOMPARE(model.index(0, 3).data().toString(), Zh("脱机"));
        // Refused updates change no cell and emit no dataChanged.
        QCOMPARE(changed.count(), 1);
    }

    void modelFollowsTheLanguageAndPausedQueues()
    {
        PrinterTableModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.SetPrinters({Printer(QStringLiteral("A"), QStringLiteral("10.0.0.1"), PRINTER_STATUS_READY, 5000),
                           Printer(QStringLiteral("B"), QStringLiteral("10.0.0.2"), PRINTER_STATUS_PRINTING, 5000)});
        QSignalSpy headers(&model, &QAbstractItemModel::headerDataChanged);
        // A language change emits one headerDataChanged, and the cell texts follow the new
        // language as well.
        model.SetLanguage(LANGUAGE_ENGLISH);
        QCOMPARE(headers.count(), 1);
        QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Remaining toner"));
        QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("Network(10.0.0.1)"));
        QCOMPARE(model.index(0, 3).data().toString(), QStringLiteral("Ready"));

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Pausing queue "B" changes only row 1, with a single dataChanged.
        model.SetPausedQueues({QStringLiteral("B")});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
        QCOMPARE(model.index(1, 3).data().toString(), QStringLiteral("Printing (queue paused)"));
        QCOMPARE(model.index(0, 3).data().toString(), QStringLiteral("Ready"));
        // The paused mark is translated along with the state text.
        model.SetLanguage(LANGUAGE_CHINESE);
        QCOMPARE(model.index(1, 3).data().toString(), Zh("正在打印（队列已暂停）"));
        model.SetPausedQueues({});
        QCOMPARE(model.index(1, 3).data().toString(), Zh("正在打印"));
        // A paused queue that is not listed marks no row.
        model.SetPausedQueues({QStringLiteral("C")});
        QCOMPARE(model.index(0, 3).data().toString(), Zh("就绪"));
        QCOMPARE(model.index(1, 3).data().toString(), Zh("正在打印"));
    }

    // Each row gives the status before and after; the cancel is expected only where the status
    // moves into cancelling from another status.
    void cancelOnlyWhenThePrinterStartsCancelling_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("printing to cancelling") << int(PRINTER_STATUS_PRINTING) << int(PRINTER_STATUS_CANCELING) << true;
        QTest::newRow("off-line to cancelling") << int(PRINTER_STATUS_OFFLINE) << int(PRINTER_STATUS_CANCELING) << true;
        QTest::newRow("still cancelling") << int(PRINTER_STATUS_CANCELING) << int(PRINTER_STATUS_CANCELING) << false;
        QTest::newRow("cancelling ends") << int(PRINTER_STATUS_CANCELING) << int(PRINTER_STATUS_READY) << false;
        QTest::newRow("printing") << int(PRINTER_STATUS_READY) << int(PRINTER_STATUS_PRINTING) << false;
    }
    void cancelOnlyWhenThePrinterStartsCancelling()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(bool, cancel);
        // Only the statuses are set, since these are what the cases vary.
        stPrinterState a;
        stPrinterState b;
        a.enCurrentStatus = before;
        b.enCurrentStatus = after;
        QCOMPARE(CancelDecision::PrinterStartedCancelling(a, b), cancel);
    }

    void onlyTheQueuesProcessingJobIsCancelled()
    {
        auto job = [](int id, const char* queue, CupsJobState state) {
            CupsJob j;
            j.id = id;
            j.queue = QString::fromUtf8(queue);
            j.state = state;
            return j;
        };
        // Job 2 is the only one that is both on queue "Q" and processing: 1 is pending, 4 is held,
        // 3 belongs to another queue and 5 has no queue name.
        const QList<CupsJob> jobs = {job(1, "Q", CupsJobState::Pending), job(2, "Q", CupsJobState::Processing),
                                     job(3, "Other", CupsJobState::Processing), job(4, "Q", CupsJobState::Held),
                                     job(5, "", CupsJobState::Processing)};
        QCOMPARE(CancelDecision::JobsToCancel(QStringLiteral("Q"), jobs), QList<int>{2});
        QCOMPARE(CancelDecision::JobsToCancel(QStringLiteral("Nobody"), jobs), QList<int>());
        // A queue without a name matches no job that CUPS gave without one.
        QCOMPARE(CancelDecision::JobsToCancel(QString(), jobs), QList<int>());
    }

    // The policy's own rules beyond what the window test drives through files: printers
    // are told apart, a list without the printer closes its notification, and a language
    // change rewrites what is open.
    void alertPolicyKeepsPrintersApart()
    {
        // The policy keeps per-printer state between calls, so reading the same state for "A" a
        // second time yields nothing.
        AlertPolicy policy;
        stPrinterState jam;
        jam.enCurrentStatus = PRINTER_STATUS_READY;
        jam.listError = {ERROR_PAPER_JAM_INSIDE};
        stPrinterState ready;
        ready.enCurrentStatus = PRINTER_STATUS_READY;

        // A's first jam yields a single Show alert, marked critical because the fault is an error.
        QList<ToolAlert> a = policy.StateRead(QStringLiteral("A"), jam, LANGUAGE_CHINESE);
        QCOMPARE(a.size(), 1);
        QCOMPARE(a.first().action, ToolAlert::Action::Show);
        QVERIFY(a.first().critical);
        // "B" is kept apart from "A", so its identical jam is shown as well.
        QCOMPARE(policy.StateRead(QStringLiteral("B"), jam, LANGUAGE_CHINESE).size(), 1);
        QVERIFY(policy.StateRead(QStringLiteral("A"), jam, LANGUAGE_CHINESE).isEmpty());
        // A printer with no faults raises no alert.
        QVERIFY(policy.StateRead(QStringLiteral("C"), ready, LANGUAGE_CHINESE).isEmpty());

        // Both open notifications, A's and B's, are rewritten as Update alerts with the English
        // body.
        const QList<ToolAlert> english = policy.LanguageChanged(LANGUAGE_ENGLISH);
        QCOMPARE(english.size(), 2);
        for (const ToolAlert& alert : english) {
            QCOMPARE(alert.action, ToolAlert::Action::Update);
            QCOMPARE(alert.body, QStringLiteral("Paper jam inside: Pull out the paper"));
        }

        // A list that holds only "B" closes A's notification; listing "B" again finds nothing left
        // to close.
        const QList<ToolAlert> closed = policy.PrintersListed({QStringLiteral("B")});
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.first().action, ToolAlert::Action::Close);
        QCOMPARE(closed.first().printer, QStringLiteral("A"));
        QVERIFY(policy.PrintersListed({QStringLiteral("B")}).isEmpty());
        // A printer that comes back with its jam is told again.
        QCOMPARE(policy.StateRead(QStringLiteral("A"), jam, LANGUAGE_CHINESE).size(), 1);
    }
};

// The tests run without a display under a QCoreApplication.
QTEST_GUILESS_MAIN(TestToolCore)
#include "tst_ToolCore.moc"
