// The tray window on the offscreen platform, driven through list and status files in a
// temporary installation root: table cells, slots, readers and their stop.
#include "PrinterTableModel.h"
#include "SettingsDialog.h"
#include "TestRoot.h"
#include "ToolFiles.h"
#include "StatusFileReader.h"
#include "VarnikPaths.h"
#include "ToolWindow.h"

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QThread>
#include <QtTest>

#include <memory>
#include <mutex>

class TestToolWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestRoot> m_root;

    static QString cell(ToolWindow& w, int row, int column)
    {
        const QAbstractItemModel* model = w.DeviceTable()->model();
        if (row < 0 || row >= model->rowCount())
            return QString();
        return model->index(row, column).data().toString();
    }
    static int rows(ToolWindow& w) { return w.DeviceTable()->model()->rowCount(); }
    static bool allStopped(const QList<QThread*>& threads)
    {
        for (QThread* t : threads)
            if (!t->isFinished())
                return false;
        return true;
    }
    static QList<QThread*> readerThreads(ToolWindow& w)
    {
        QList<QThread*> threads;
        for (StatusFileReader* r : w.StatusWorkers())
            threads.append(r->thread());
        return threads;
    }

private slots:
    void init()
    {
        m_root = std::make_unique<TestRoot>();
        QVERIFY(m_root->isValid());
        qputenv("CUPS_SERVER", (m_root->root() + QStringLiteral("no-cupsd.sock")).toLocal8Bit());
    }
    void cleanup() { m_root.reset(); }

    void windowTableAndTrayAreSetUp()
    {
        ToolWindow w;
        QCOMPARE(w.windowTitle(), QString::fromUtf8("Varnik激光打印机助手"));
        QCOMPARE(w.size(), QSize(600, 300));  // the offscreen desktop is 800 wide: no scaling
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(w.pos(), QPoint(100, 150));
        QVERIFY(!w.windowIcon().isNull());
        QCOMPARE(w.LanguageIndex(), 1);

        QTableView* table = w.findChild<QTableView*>(QStringLiteral("tableDeviceManage"));
        QVERIFY(table != nullptr);
        QCOMPARE(table->geometry(), QRect(20, 20, 560, 260));
        QCOMPARE(table->model()->columnCount(), 4);
        const QStringList headers = {QString::fromUtf8("打印机名称"), QString::fromUtf8("连接方式"),
                                     QString::fromUtf8("剩余碳粉量"), QString::fromUtf8("状态")};
        for (int c = 0; c < 4; ++c)
            QCOMPARE(table->model()->headerData(c, Qt::Horizontal).toString(), headers.at(c));
        QCOMPARE(table->columnWidth(0), 120);
        QCOMPARE(table->columnWidth(1), 150);
        QCOMPARE(table->columnWidth(2), 85);
        QVERIFY(table->horizontalHeader()->stretchLastSection());
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);

        QCOMPARE(w.TrayIcon()->toolTip(), QString::fromUtf8("Varnik激光打印机助手"));
        QVERIFY(w.TrayIcon()->contextMenu() != nullptr);
        QStringList texts;
        for (QAction* a : w.TrayIcon()->contextMenu()->actions())
            texts << a->text();
        QCOMPARE(texts, QStringList({QString::fromUtf8("显示主界面"), QString::fromUtf8("打印机更新助手"),
                                     QString::fromUtf8("设置"), QString::fromUtf8("退出")}));
    }

    void newRowsStartOfflineWithTheirConnection()
    {
        ToolFiles::writePrinterList(
            {ToolFiles::network(QStringLiteral("Office"), QStringLiteral("Varnik KL3310"), QStringLiteral("192.168.1.20")),
             ToolFiles::usb(QString::fromUtf8("前台 \"USB\""), QStringLiteral("Varnik KL4410 Pro"), QStringLiteral("S1")),
             ToolFiles::network(QStringLiteral("Other"), QStringLiteral("Varnik KL3310"), QStringLiteral("127.0.0.61"))});
        ToolWindow w;
        QTRY_COMPARE_WITH_TIMEOUT(rows(w), 3, 5000);
        QCOMPARE(w.StatusWorkers().size(), 3);
        QCOMPARE(cell(w, 0, 0), QStringLiteral("Office"));
        QCOMPARE(cell(w, 0, 1), QString::fromUtf8("网络(192.168.1.20)"));
        QCOMPARE(cell(w, 1, 0), QString::fromUtf8("前台 \"USB\""));
        QCOMPARE(cell(w, 1, 1), QStringLiteral("USB"));
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(cell(w, row, 2), QStringLiteral("0.00%"));
            QCOMPARE(cell(w, row, 3), QString::fromUtf8("脱机"));
        }
        // Cells cannot be edited: neither the cells allow it nor does the table start it.
        for (int column = 0; column < 4; ++column)
            QVERIFY(!(w.DeviceTable()->model()->index(0, column).flags() & Qt::ItemIsEditable));
        QCOMPARE(w.DeviceTable()->editTriggers(), QAbstractItemView::NoEditTriggers);
    }

    void stateAndTonerCellsFollowTheStatusFile_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("kz");
        QTest::addColumn<QByteArray>("control");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("toner");
        auto zh = [](const char* s) { return QString::fromUtf8(s); };
        const QString std = QStringLiteral("Varnik KL2200");
        const QString kz = QStringLiteral("Varnik KL3310");
        QTest::newRow("ready, full") << std << false << QByteArray("state=ready\ntoner=10000") << zh("就绪") << "100.00%";
        QTest::newRow("empty toner") << std << false << QByteArray("state=ready\ntoner=0") << zh("就绪") << "0.00%";
        QTest::newRow("initialising") << std << false << QByteArray("state=initializing\ntoner=5000") << zh("初始化") << "50.00%";
        QTest::newRow("busy") << std << false << QByteArray("state=busy\ntoner=1234") << zh("忙碌") << "12.34%";
        QTest::newRow("canceling") << std << false << QByteArray("state=canceling") << zh("正在取消任务") << "50.00%";
        QTest::newRow("printing") << std << false << QByteArray("state=printing") << zh("正在打印") << "50.00%";
        QTest::newRow("scanning") << std << false << QByteArray("state=scanning") << zh("正在扫描") << "50.00%";
        QTest::newRow("copying") << std << false << QByteArray("state=copying") << zh("正在复印") << "50.00%";
        QTest::newRow("report") << std << false << QByteArray("state=report") << zh("正在打印报告") << "50.00%";
        QTest::newRow("device state without row") << std << false << QByteArray("state=7") << zh("未知") << "50.00%";
        QTest::newRow("first error wins") << std << false << QByteArray("state=ready\nerrors=0x11B0,0x1106")
                                          << zh("设备内卡纸") << "50.00%";
        QTest::newRow("unknown code first") << std << false << QByteArray("state=ready\nerrors=0x0000,0x1106")
                                            << zh("错误状态未知") << "50.00%";
        QTest::newRow("error beats warning") << std << false
                                             << QByteArray("state=printing\nerrors=0x1106\nwarnings=0x110D")
                                             << zh("前盖已打开") << "50.00%";
        QTest::newRow("warning while printing") << std << false << QByteArray("state=printing\nwarnings=0x110D,0x1121")
                                                << zh("正在打印(碳粉不足)") << "50.00%";
        QTest::newRow("warning while ready") << std << false << QByteArray("state=ready\nwarnings=0x110D")
                                             << zh("就绪") << "50.00%";
        QTest::newRow("system error 1302") << std << false << QByteArray("state=ready\nerrors=0x1302")
                                           << zh("系统错误 1302") << "50.00%";
        QTest::newRow("KZ ready, per cent") << kz << true << QByteArray("state=ready\ntoner=50") << zh("就绪") << "50.00%";
        QTest::newRow("KZ printing") << kz << true << QByteArray("state=printing\ntoner=100") << zh("正在打印") << "100.00%";
        QTest::newRow("KZ jam") << kz << true << QByteArray("state=ready\nerrors=0x11B0\ntoner=7") << zh("设备内卡纸") << "7.00%";
    }
    void stateAndTonerCellsFollowTheStatusFile()
    {
        QFETCH(QString, model);
        QFETCH(bool, kz);
        QFETCH(QByteArray, control);
        QFETCH(QString, state);
        QFETCH(QString, toner);
        // The queue name is neutral: the model text alone picks the layout and unit.
        const QString name = QStringLiteral("Queue one");
        ToolFiles::writePrinterList({ToolFiles::network(name, model, QStringLiteral("127.0.0.62"))});
        ToolFiles::writeStatusFile(name, kz ? ToolFiles::kzStatus(control) : ToolFiles::standardStatus(control));
        ToolWindow w;
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 3), state, 5000);
        QCOMPARE(cell(w, 0, 2), toner);
        QCOMPARE(cell(w, 0, 1), QString::fromUtf8("网络(127.0.0.62)"));
    }

    // A report can name a row the table does not have (yet), or a row whose entry holds
    // another printer after the list changed and before the window refreshed: neither
    // may paint a row.
    void statusReportForARowTheTableDoesNotShowPaintsNothing()
    {
        const ListedPrinter a = ToolFiles::network(QStringLiteral("A"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.73"));
        ToolFiles::writeStatusFile(QStringLiteral("A"), ToolFiles::standardStatus("state=busy\ntoner=3000"));
        ToolFiles::writePrinterList({a});
        ToolWindow w;
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 3), QString::fromUtf8("忙碌"), 5000);
        SharedPrinterList* shared = w.PrinterList();
        {
            // The list thread's replacement, as it stands before the window's refresh runs.
            std::lock_guard<std::mutex> lock(shared->mutex);
            stPrinterManager other = shared->list.at(0);
            other.stInfo.strPrinterName = QStringLiteral("Z");
            other.stInfo.strPort = QStringLiteral("127.0.0.74");
            other.stState.enCurrentStatus = PRINTER_STATUS_PRINTING;
            other.stState.dwRemainingToner = 100;
            shared->list = {other, other};
        }
        for (int row : {0, 1, 3, -1})
            w.SlotUpdatePrinterStatus(row);
        QCOMPARE(rows(w), 1);
        QCOMPARE(cell(w, 0, 0), QStringLiteral("A"));
        QCOMPARE(cell(w, 0, 2), QStringLiteral("30.00%"));
        QCOMPARE(cell(w, 0, 3), QString::fromUtf8("忙碌"));
    }

    void onlyAPlainClickOnTheTrayShowsTheWindow_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("shown");
        QTest::newRow("trigger") << int(QSystemTrayIcon::Trigger) << true;
        QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << false;
        QTest::newRow("context") << int(QSystemTrayIcon::Context) << false;
        QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << false;
    }
    void onlyAPlainClickOnTheTrayShowsTheWindow()
    {
        QFETCH(int, reason);
        QFETCH(bool, shown);
        ToolWindow w;
        QVERIFY(w.isHidden());
        w.SlotActivatedTrayIcon(static_cast<QSystemTrayIcon::ActivationReason>(reason));
        QCOMPARE(w.isVisible(), shown);
    }

    void closingOnlyHidesAndTheMenuBringsItBack()
    {
        // On a desktop with a tray (this platform has none; see the X server tests for that).
        ToolWindow w(nullptr, [] { return true; });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.close());
        QVERIFY(w.isHidden());
        QVERIFY(w.TrayIcon()->isVisible());
        w.TrayActions().at(0)->trigger();
        QVERIFY(w.isVisible());
        w.TrayActions().at(2)->trigger();
        QVERIFY(w.SettingDialog()->isVisible());
    }

    void firmwareUpdaterStartsDetached()
    {
        const QString marker = m_root->root() + QStringLiteral("updater-ran");
        const QString updater = m_root->writeFile(
            QStringLiteral("bin/varnikR260FW"), QByteArray("#!/bin/sh\necho \"$#\" > \"$VARNIK_ROOT/updater-ran\"\n"));
        QVERIFY(QFile::setPermissions(updater, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(updater, VarnikPaths::FirmwareUpdater());
        ToolWindow w;
        w.TrayActions().at(1)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker) && QFileInfo(marker).size() > 0, 5000);
        QFile f(marker);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().trimmed(), QByteArray("0"));  // started without arguments
    }

    void missingFirmwareUpdaterIsHarmless()
    {
        ToolWindow w;
        w.SlotTrayActionUpdateFW();
        QVERIFY(w.TrayIcon()->isVisible());
    }

    void rowsThatComeBackReuseTheirIdleReader()
    {
        const ListedPrinter a = ToolFiles::network(QStringLiteral("A"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.63"));
        const ListedPrinter b = ToolFiles::network(QStringLiteral("B"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.64"));
        const ListedPrinter c = ToolFiles::network(QStringLiteral("C"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.65"));
        ToolFiles::writeStatusFile(QStringLiteral("A"), ToolFiles::standardStatus("state=ready"));
        ToolFiles::writeStatusFile(QStringLiteral("B"), ToolFiles::standardStatus("state=busy"));
        ToolFiles::writeStatusFile(QStringLiteral("C"), ToolFiles::standardStatus("state=printing"));
        ToolFiles::writePrinterList({a, b, c});
        ToolWindow w;
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 2, 3), QString::fromUtf8("正在打印"), 5000);
        const QList<StatusFileReader*> readers = w.StatusWorkers();
        QCOMPARE(readers.size(), 3);

        ToolFiles::writePrinterList({a});
        QTRY_COMPARE_WITH_TIMEOUT(rows(w), 1, 8000);
        QCOMPARE(w.StatusWorkers(), readers);

        ToolFiles::writePrinterList({a, c, b});
        QTRY_COMPARE_WITH_TIMEOUT(rows(w), 3, 8000);
        QCOMPARE(w.StatusWorkers(), readers);
        // Every row is served again by the reader of its position.
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 1, 3), QString::fromUtf8("正在打印"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 2, 3), QString::fromUtf8("忙碌"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 3), QString::fromUtf8("就绪"), 5000);
    }

    void aListRefreshAfterTheReadersShowsWhatTheyRead()
    {
        ToolFiles::writeStatusFile(QStringLiteral("A"), ToolFiles::standardStatus("state=ready\ntoner=4200"));
        ToolFiles::writeStatusFile(QStringLiteral("B"), ToolFiles::standardStatus("state=printing"));
        ToolFiles::writePrinterList({ToolFiles::network(QStringLiteral("A"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.69")),
                                     ToolFiles::network(QStringLiteral("B"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.70"))});
        ToolWindow w;
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 1, 3), QString::fromUtf8("正在打印"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 3), QString::fromUtf8("就绪"), 5000);

        // The list's signal can reach the window after a reader already reported the row it
        // serves; the reader reports nothing more until its status file changes.
        w.SlotUpdatePrinterList();
        QCOMPARE(cell(w, 0, 3), QString::fromUtf8("就绪"));
        QCOMPARE(cell(w, 0, 2), QStringLiteral("42.00%"));
        QCOMPARE(cell(w, 1, 3), QString::fromUtf8("正在打印"));
        QCOMPARE(cell(w, 1, 0), QStringLiteral("B"));
    }

    void exitStopsEveryWorkerWithinTheBudget()
    {
        ToolFiles::writePrinterList(
            {ToolFiles::network(QStringLiteral("A"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.66")),
             ToolFiles::network(QStringLiteral("B"), QStringLiteral("Varnik KL3310"), QStringLiteral("127.0.0.67"))});
        auto w = std::make_unique<ToolWindow>();
        w->show();
        QTRY_COMPARE_WITH_TIMEOUT(w->StatusWorkers().size(), 2, 5000);
        QTest::qWait(300);  // the loops are now inside their sleeps
        const QList<QThread*> threads = readerThreads(*w);
        w->SlotTrayActionExit();
        QVERIFY(w->isHidden());
        QVERIFY(!w->TrayIcon()->isVisible());
        QVERIFY(w->SettingDialog()->isHidden());
        // Each loop looks at the request between its 500 ms slices and returns to its
        // thread's event loop, which then follows the quit at once.
        for (QThread* t : threads) {
            t->quit();
            QVERIFY(t->wait(ToolWindow::kThreadStopBudgetMs));
        }
        QVERIFY(allStopped(threads));
        w.reset();
    }

    void destroyingTheWindowStopsSleepingWorkers()
    {
        ToolFiles::writePrinterList(
            {ToolFiles::network(QStringLiteral("A"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.68"))});
        auto w = std::make_unique<ToolWindow>();
        QTRY_COMPARE_WITH_TIMEOUT(w->StatusWorkers().size(), 1, 5000);
        QPointer<QObject> reader = w->StatusWorkers().first();
        w.reset();  // waits for every thread; frees what has stopped
        QVERIFY(reader.isNull());
    }
};

QTEST_MAIN(TestToolWindow)
#include "tst_ToolWindow.moc"
