// The tray window on the offscreen platform, driven through list and status files in a
// temporary installation root: table cells, slots, readers and their stop.
#include "PrinterDetailsView.h"
#include "PrinterTableModel.h"
#include "SettingsDialogForm.h"
#include "StatusFileDecoding.h"
#include "ToolListEntry.h"
#include "ToolPreferences.h"
#include "SettingsDialog.h"
#include "TestRoot.h"
#include "ToolFiles.h"
#include "StatusFileReader.h"
#include "VarnikPaths.h"
#include "ToolWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QThread>
#include <QtTest>

#include <memory>
#include <mutex>

// Each test function gets its own installation root, HOME and locale. The window reads the list
// and status files from there through background threads, so most checks poll with QTRY and a
// timeout instead of expecting results at once.
class TestToolWindow : public QObject
{
    Q_OBJECT

private:
    // A new root per test, so no list or status file carries over from one test to the next.
    std::unique_ptr<TestRoot> m_root;

    static QString cell(ToolWindow& w, int row, int column)
    {
        const QAbstractItemModel* model = w.DeviceTable()->model();
        // Out-of-range rows give an empty string instead of an invalid index. QTRY can then poll
        // before the rows exist. The column is not range-checked.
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
    // The threads are collected while the readers still exist. Each reader's thread is taken
    // through `QObject::thread()`.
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
        // The tool's settings file lives below the home directory: one of the test's own.
        qputenv("HOME", (m_root->root() + QStringLiteral("home")).toLocal8Bit());
        // Under C.UTF-8 the language rule gives Chinese, which is why most expected texts here are
        // Chinese.
        qputenv("LC_ALL", "C.UTF-8");
        // The socket path is never created under the root.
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
        // Index 1 is what the window reports under the C.UTF-8 locale set in `init`.
        QCOMPARE(w.LanguageIndex(), 1);

        QTableView* table = w.findChild<QTableView*>(QStringLiteral("tableDeviceManage"));
        QVERIFY(table != nullptr);
        QCOMPARE(table->geometry(), QRect(20, 20, 560, 260));
        QCOMPARE(table->model()->columnCount(), 4);
        const QStringList headers = {QString::fromUtf8("打印机名称"), QString::fromUtf8("连接方式"),
                                     QString::fromUtf8("剩余碳粉量"), QString::fromUtf8("状态")};
        for (int c = 0; c < 4; ++c)
            QCOMPARE(table->model()->headerData(c, Qt::Horizontal).toString(), headers.at(c));
        // 120 + 150 + 85 = 355 of the table's 560 pixels. The last, stretched column takes the
        // rest.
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
        // Later tests reach the actions by index in this order: show window, updater, settings,
        // exit.
        QCOMPARE(texts, QStringList({QString::fromUtf8("显示主界面"), QString::fromUtf8("打印机更新助手"),
                                     QString::fromUtf8("设置"), QString::fromUtf8("退出")}));
    }

    void newRowsStartOfflineWithTheirConnection()
    {
        // The second name has non-ASCII text, a space and quotes, so it shows that such a name
        // survives the list file unchanged.
        ToolFiles::writePrinterList(
            {ToolFiles::network(QStringLiteral("Office"), QStringLiteral("Varnik KL3310"), QStringLiteral("192.168.1.20")),
             ToolFiles::usb(QString::fromUtf8("前台 \"USB\""), QStringLiteral("Varnik KL4410 Pro"), QStringLiteral("S1")),
             ToolFiles::network(QStringLiteral("Other"), QStringLiteral("Varnik KL3310"), QStringLiteral("127.0.0.61"))});
        ToolWindow w;
        // Rows appear only after the list reader has read the file, so the count is polled. Each
        // row gets one status reader.
        QTRY_COMPARE_WITH_TIMEOUT(rows(w), 3, 5000);
        QCOMPARE(w.StatusWorkers().size(), 3);
        QCOMPARE(cell(w, 0, 0), QStringLiteral("Office"));
        QCOMPARE(cell(w, 0, 1), QString::fromUtf8("网络(192.168.1.20)"));
        QCOMPARE(cell(w, 1, 0), QString::fromUtf8("前台 \"USB\""));
        QCOMPARE(cell(w, 1, 1), QStringLiteral("USB"));
        for (int row = 0; row < 3; ++row) {
            const QString toner = cell(w, row, 2);
            const QString state = cell(w, row, 3);
            // No status file was written for any printer, so each row keeps the start values:
            // 0.00% and the offline text.
            QVERIFY2(toner == QStringLiteral("0.00%") && state == QString::fromUtf8("脱机"),
                     qPrintable(QStringLiteral("row %1 shows %2, %3").arg(row).arg(toner, state)));
        }
        // Cells cannot be edited: neither the cells allow it nor does the table start it.
        for (int column = 0; column < 4; ++column)
            QVERIFY2(!(w.DeviceTable()->model()->index(0, column).flags() & Qt::ItemIsEditable),
                     qPrintable(QStringLiteral("column %1 is editable").arg(column)));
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
        // The standard model's toner is in hundredths: 10000 gives 100.00%. Rows without a toner
        // key expect 50.00%, the value the standard builder's file decodes to when the key is left
        // out.
        QTest::newRow("ready, full") << std << false << QByteArray("state=ready\ntoner=10000") << zh("就绪") << "100.00%";
        QTest::newRow("empty toner") << std << false << QByteArray("state=ready\ntoner=0") << zh("就绪") << "0.00%";
        QTest::newRow("initialising") << std << false << QByteArray("state=initializing\ntoner=5000") << zh("初始化") << "50.00%";
        QTest::newRow("busy") << std << false << QByteArray("state=busy\ntoner=1234") << zh("忙碌") << "12.34%";
        QTest::newRow("canceling") << std << false << QByteArray("state=canceling") << zh("正在取消任务") << "50.00%";
        QTest::newRow("printing") << std << false << QByteArray("state=printing") << zh("正在打印") << "50.00%";
        QTest::newRow("scanning") << std << false << QByteArray("state=scanning") << zh("正在扫描") << "50.00%";
        QTest::newRow("copying") << std << false << QByteArray("state=copying") << zh("正在复印") << "50.00%";
        QTest::newRow("report") << std << false << QByteArray("state=report") << zh("正在打印报告") << "50.00%";
        // A device state with no text row shows the unknown text.
        QTest::newRow("device state without row") << std << false << QByteArray("state=7") << zh("未知") << "50.00%";
        // With two errors, only the first one reaches the state cell.
        QTest::newRow("first error wins") << std << false << QByteArray("state=ready\nerrors=0x11B0,0x1106")
                                          << zh("设备内卡纸") << "50.00%";
        // Code 0x0000 in first place shows the unknown-error text, ahead of the real error behind
        // it.
        QTest::newRow("unknown code first") << std << false << QByteArray("state=ready\nerrors=0x0000,0x1106")
                                            << zh("错误状态未知") << "50.00%";
        QTest::newRow("error beats warning") << std << false
                                             << QByteArray("state=printing\nerrors=0x1106\nwarnings=0x110D")
                                             << zh("前盖已打开") << "50.00%";
        // Warnings show only while printing, and only the first one, in parentheses. The "warning
        // while ready" row keeps the plain ready text.
        QTest::newRow("warning while printing") << std << false << QByteArray("state=printing\nwarnings=0x110D,0x1121")
                                                << zh("正在打印(碳粉不足)") << "50.00%";
        QTest::newRow("warning while ready") << std << false << QByteArray("state=ready\nwarnings=0x110D")
                                             << zh("就绪") << "50.00%";
        QTest::newRow("system error 1302") << std << false << QByteArray("state=ready\nerrors=0x1302")
                                           << zh("系统错误 1302") << "50.00%";
        // The KZ model writes its status in its own layout with toner as a per cent, so 50 gives
        // 50.00% and 7 gives 7.00%.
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
        // The state cell is polled because the reader fills it asynchronously. The toner cell is
        // then checked directly, since it is set by the same report.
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
        // The list shared between the list thread and the window, guarded by its mutex.
        SharedPrinterList* shared = w.PrinterList();
        {
            // The list thread's replacement, as it stands before the window's refresh runs.
            std::lock_guard<std::mutex> lock(shared->mutex);
            stPrinterManager other = shared->list.at(0);
            other.stInfo.strPrinterName = QStringLiteral("Z");
            other.stInfo.strPort = QStringLiteral("127.0.0.74");
            other.stState.enCurrentStatus = PRINTER_STATUS_PRINTING;
            other.stState.dwRemainingToner = 100;
            // Two entries now stand where the table has one row. Both name "Z", not "A".
            shared->list = {other, other};
        }
        // Rows 0 and 1 exist in the shared list but not as the table shows them, and rows 3 and -1
        // exist in neither. None of them may change the table.
        for (int row : {0, 1, 3, -1})
            w.SlotUpdatePrinterStatus(row);
        QCOMPARE(rows(w), 1);
        QCOMPARE(cell(w, 0, 0), QStringLiteral("A"));
        // 3000 hundredths is 30.00%, the value read before the list was swapped.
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
        // The slot is called directly, since the offscreen platform delivers no tray activations.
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
        // Action 2 opens the settings dialog.
        w.TrayActions().at(2)->trigger();
        QVERIFY(w.SettingDialog()->isVisible());
    }

    void firmwareUpdaterStartsDetached()
    {
        const QString marker = m_root->root() + QStringLiteral("updater-ran");
        // The script writes its argument count into the marker file, using the root that the
        // process environment gives it.
        const QString updater = m_root->writeFile(
            QStringLiteral("bin/varnikR260FW"), QByteArray("#!/bin/sh\necho \"$#\" > \"$VARNIK_ROOT/updater-ran\"\n"));
        QVERIFY(QFile::setPermissions(updater, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The tool must use the updater below the test root, or the marker would never appear.
        QCOMPARE(updater, VarnikPaths::FirmwareUpdater());
        ToolWindow w;
        w.TrayActions().at(1)->trigger();
        // The file is polled until it is non-empty, because the detached process may have created
        // it before writing the count.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker) && QFileInfo(marker).size() > 0, 5000);
        QFile f(marker);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().trimmed(), QByteArray("0"));  // started without arguments
    }

    void missingFirmwareUpdaterIsHarmless()
    {
        // Nothing at the updater's path: the tray stays, and the readers go on.
        QVERIFY(!QFile::exists(VarnikPaths::FirmwareUpdater()));
        const ListedPrinter a = ToolFiles::network(QStringLiteral("A"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.70"));
        ToolFiles::writeStatusFile(QStringLiteral("A"), ToolFiles::standardStatus("state=ready"));
        ToolFiles::writePrinterList({a});
        ToolWindow w;
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 3), QString::fromUtf8("就绪"), 5000);

        // With nothing at the updater's path, the slot is called directly to show it neither ends
        // the tool nor hides the tray.
        w.SlotTrayActionUpdateFW();
        QVERIFY(w.TrayIcon()->isVisible());
        // The row's reader still reads its status file ...
        ToolFiles::writeStatusFile(QStringLiteral("A"), ToolFiles::standardStatus("state=printing"));
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 3), QString::fromUtf8("正在打印"), 5000);
        // ... and the list reader still follows the list.
        ToolFiles::writePrinterList(
            {a, ToolFiles::network(QStringLiteral("B"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.71"))});
        // Changes to the list are given a longer timeout than status changes.
        QTRY_COMPARE_WITH_TIMEOUT(rows(w), 2, 8000);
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
        // The reader list is kept to compare pointers after the list file shrinks and grows.
        const QList<StatusFileReader*> readers = w.StatusWorkers();
        QCOMPARE(readers.size(), 3);

        ToolFiles::writePrinterList({a});
        QTRY_COMPARE_WITH_TIMEOUT(rows(w), 1, 8000);
        // The list dropped to one row, yet all three readers remain: the two without rows are kept
        // idle, not destroyed.
        QCOMPARE(w.StatusWorkers(), readers);

        ToolFiles::writePrinterList({a, c, b});
        QTRY_COMPARE_WITH_TIMEOUT(rows(w), 3, 8000);
        // Growing back reuses the same three readers, by position, so no reader is created.
        QCOMPARE(w.StatusWorkers(), readers);
        // Every row is served again by the reader of its position.
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 1, 3), QString::fromUtf8("正在打印"), 5000);
        // After the reorder, position 1 shows C's printing state and position 2 shows B's busy
        // state. Readers follow positions, not names.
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
        // 4200 hundredths shows as 42.00%, the toner read before the refresh.
        QCOMPARE(cell(w, 0, 2), QStringLiteral("42.00%"));
        QCOMPARE(cell(w, 1, 3), QString::fromUtf8("正在打印"));
        QCOMPARE(cell(w, 1, 0), QStringLiteral("B"));
    }

    // The language of every surface: the desktop's locale, unless the settings chose one;
    // the choice is kept for the next start.
    void textsFollowTheLocaleAndTheChosenLanguage_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("LANG=C") << QByteArray("C") << QString::fromUtf8("Varnik激光打印机助手") << QString::fromUtf8("打印机名称")
                                << QString::fromUtf8("脱机") << QString::fromUtf8("显示主界面") << QString::fromUtf8("开机启动");
        QTest::newRow("zh_CN") << QByteArray("zh_CN.UTF-8") << QString::fromUtf8("Varnik激光打印机助手")
                               << QString::fromUtf8("打印机名称") << QString::fromUtf8("脱机")
                               << QString::fromUtf8("显示主界面") << QString::fromUtf8("开机启动");
        QTest::newRow("en_US") << QByteArray("en_US.UTF-8") << QStringLiteral("Varnik Laser Printer Assistant")
                               << QStringLiteral("Printer name") << QStringLiteral("Off-line")
                               << QStringLiteral("Show main window") << QStringLiteral("Start at log-in");
    }
    void textsFollowTheLocaleAndTheChosenLanguage()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, title);
        QFETCH(QString, header);
        QFETCH(QString, state);
        QFETCH(QString, menu);
        QFETCH(QString, dialog);
        // LC_ALL is the variable read first, so it alone decides the language for this row, with
        // no settings file chosen yet.
        qputenv("LC_ALL", locale);
        ToolFiles::writePrinterList({ToolFiles::network(QStringLiteral("A"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.76"))});
        ToolWindow w;
        QCOMPARE(w.windowTitle(), title);
        QCOMPARE(w.DeviceTable()->model()->headerData(0, Qt::Horizontal).toString(), header);
        QCOMPARE(w.TrayActions().at(0)->text(), menu);
        QCOMPARE(w.SettingDialog()->Form()->checkBoxAutoStart->text(), dialog);
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 3), state, 5000);
        // The tooltip is the title on its first line, followed by the printer lines.
        QVERIFY2(w.TrayIcon()->toolTip().startsWith(title + QLatin1Char('\n')), qPrintable(w.TrayIcon()->toolTip()));
    }

    void aChosenLanguageAppliesAtOnceAndSurvivesARestart()
    {
        ToolFiles::writePrinterList({ToolFiles::network(QStringLiteral("A"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.77"))});
        {
            ToolWindow w;
            QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 3), QString::fromUtf8("脱机"), 5000);
            SettingsDialogForm* form = w.SettingDialog()->Form();
            QCOMPARE(form->comboLanguage->currentIndex(), int(LanguageChoice::FollowSystem));
            // Opening the dialog through its slot, then pressing OK, must change every surface at
            // once without a restart.
            w.SlotTrayActionSetting();
            form->comboLanguage->setCurrentIndex(int(LanguageChoice::English));
            form->pushButtonOK->click();
            QCOMPARE(cell(w, 0, 3), QStringLiteral("Off-line"));
            QCOMPARE(cell(w, 0, 1), QStringLiteral("Network(127.0.0.77)"));
            QCOMPARE(w.windowTitle(), QStringLiteral("Varnik Laser Printer Assistant"));
            QCOMPARE(w.TrayActions().at(3)->text(), QStringLiteral("Exit"));
            QCOMPARE(w.SettingDialog()->windowTitle(), QStringLiteral("Settings"));
            QCOMPARE(form->comboLanguage->itemText(0), QStringLiteral("Follow system"));
        }
        // The choice is read back from the preferences after the window is gone, so it was stored,
        // not only held in memory.
        QCOMPARE(ToolPreferences::Language(), LanguageChoice::English);
        // The next start, on a Chinese desktop, keeps the choice.
        qputenv("LC_ALL", "zh_CN.UTF-8");
        {
            ToolWindow w;
            QCOMPARE(w.windowTitle(), QStringLiteral("Varnik Laser Printer Assistant"));
            QCOMPARE(w.SettingDialog()->Form()->comboLanguage->currentIndex(), int(LanguageChoice::English));
            QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 3), QStringLiteral("Off-line"), 5000);
            // Cancel drops an unsaved choice.
            w.SettingDialog()->Form()->comboLanguage->setCurrentIndex(int(LanguageChoice::Chinese));
            w.SettingDialog()->Form()->pushButtonCancel->click();
            QCOMPARE(cell(w, 0, 3), QStringLiteral("Off-line"));
            QCOMPARE(w.SettingDialog()->Form()->comboLanguage->currentIndex(), int(LanguageChoice::English));
            // Back to following the system: Chinese here.
            w.SettingDialog()->Form()->comboLanguage->setCurrentIndex(int(LanguageChoice::FollowSystem));
            w.SettingDialog()->Form()->pushButtonOK->click();
            // Following the system again under zh_CN switches straight back to Chinese.
            QCOMPARE(cell(w, 0, 3), QString::fromUtf8("脱机"));
        }
        QCOMPARE(ToolPreferences::Language(), LanguageChoice::FollowSystem);
    }

    // A 40-character name widens its column, within the table; its cell's tooltip has it
    // whole. Short names keep the design's widths.
    void aLongNameIsReadableInItsTooltip()
    {
        const QString longName = QStringLiteral("KL4410-Accounting-SecondFloor-EastWing-1");
        // The length check keeps the name's 40 characters fixed, so the width claim below is about
        // that length.
        QCOMPARE(longName.size(), 40);
        ToolFiles::writePrinterList({ToolFiles::network(QStringLiteral("A"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.78"))});
        ToolWindow w;
        QTRY_COMPARE_WITH_TIMEOUT(rows(w), 1, 5000);
        QCOMPARE(w.DeviceTable()->columnWidth(0), 120);
        // Cells elide in the middle, so both ends of a long name stay visible.
        QCOMPARE(w.DeviceTable()->textElideMode(), Qt::ElideMiddle);

        ToolFiles::writePrinterList({ToolFiles::network(longName, QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.78"))});
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 0), longName, 8000);
        QCOMPARE(w.DeviceTable()->model()->index(0, 0).data(Qt::ToolTipRole).toString(), longName);
        const int width = w.DeviceTable()->columnWidth(0);
        QVERIFY2(width > 120, qPrintable(QString::number(width)));
        // The connection and toner columns keep theirs, the state column keeps room.
        QCOMPARE(w.DeviceTable()->columnWidth(1), 150);
        QCOMPARE(w.DeviceTable()->columnWidth(2), 85);
        // The widened name column, the two fixed columns and the state column's minimum must all
        // fit inside the table's width.
        QVERIFY2(width + 150 + 85 + ToolWindow::kStateColumnMinWidth <= w.DeviceTable()->width(), qPrintable(QString::number(width)));
    }

    // The details of a printer: what its reply carried, following changes while open; a
    // KZ printer's reply has no counters, so none is shown (not as 0).
    void detailsShowWhatTheReplyCarried()
    {
        const QByteArray control = "state=printing\nserial=SN-DETAIL-7\nvendor=Varnik\nproduct=KL2200\nfirmware=2.1.0\ntoner=6400";
        const QByteArray bytes = ToolFiles::standardStatus(control);
        stPrinterInfo info;
        InitToolPrinterInfo(info);
        info.enType = QStringLiteral("Varnik KL2200");
        stPrinterState decoded;
        // The same bytes are decoded here as the reader will decode them, which gives the counter
        // values the view must show.
        QVERIFY(StatusFileDecoding::DecodeReply(info, bytes, &decoded));
        // Counters above zero make sure a missing line cannot pass as "0".
        QVERIFY(decoded.dwPrinterNumOfPages > 0);

        ToolFiles::writeStatusFile(QStringLiteral("Std"), bytes);
        ToolFiles::writeStatusFile(QStringLiteral("Kz"), ToolFiles::kzStatus("state=ready\ntoner=40\nserial=KZ-9"));
        ToolFiles::writePrinterList({ToolFiles::network(QStringLiteral("Std"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.79")),
                                     ToolFiles::network(QStringLiteral("Kz"), QStringLiteral("Varnik KL3310"), QStringLiteral("127.0.0.80"))});
        ToolWindow w;
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 3), QString::fromUtf8("正在打印"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 1, 3), QString::fromUtf8("就绪"), 5000);

        w.OpenDetails(0);
        PrinterDetailsView* view = w.findChild<PrinterDetailsView*>();
        QVERIFY(view != nullptr);
        QVERIFY(view->isVisible());
        // Returns an empty string for a label that is not shown, so the empty checks below hold
        // both for a missing line and for an empty one.
        auto value = [view](const char* label) {
            for (const auto& line : view->ShownLines())
                if (line.first == QString::fromUtf8(label))
                    return line.second;
            return QString();
        };
        QCOMPARE(value("序列号"), QStringLiteral("SN-DETAIL-7"));
        QCOMPARE(value("厂商"), QStringLiteral("Varnik"));
        QCOMPARE(value("产品"), QStringLiteral("KL2200"));
        QCOMPARE(value("固件版本"), QStringLiteral("2.1.0"));
        QCOMPARE(value("碳粉盒序列号"), QStringLiteral("TNR-SN-DETAIL-7"));
        QCOMPARE(value("剩余碳粉量"), QStringLiteral("64.00%"));
        QCOMPARE(value("打印机页数"), QString::number(decoded.dwPrinterNumOfPages));
        QCOMPARE(value("碳粉盒页数"), QString::number(decoded.dwNumberOfPages));
        QCOMPARE(value("硒鼓转数"), QString::number(decoded.dwOPCRotation));
        QVERIFY(!value("最后应答时间").isEmpty());
        QVERIFY(value("错误和警告").isEmpty());

        // It follows the printer while open.
        ToolFiles::writeStatusFile(QStringLiteral("Std"), ToolFiles::standardStatus(control + "\nerrors=0x11B0"));
        // The error line fills in while the view stays open, once the reader sees the new status
        // file.
        QTRY_COMPARE_WITH_TIMEOUT(value("错误和警告"), QString::fromUtf8("设备内卡纸：请拉出纸张"), 5000);
        // The same row again brings up the same view.
        w.OpenDetails(0);
        // Opening the same row again shows the existing view; only one view exists per row.
        QCOMPARE(w.findChildren<PrinterDetailsView*>().size(), 1);

        w.OpenDetails(1);
        PrinterDetailsView* kz = nullptr;
        for (PrinterDetailsView* v : w.findChildren<PrinterDetailsView*>())
            if (v->Queue() == QStringLiteral("Kz"))
                kz = v;
        QVERIFY(kz != nullptr);
        QStringList labels;
        for (const auto& line : kz->ShownLines())
            labels << line.first;
        QVERIFY2(labels.contains(QString::fromUtf8("剩余碳粉量")), qPrintable(labels.join(QLatin1Char(','))));
        // The KZ reply carries none of these fields, so their lines are left out instead of being
        // shown as 0 or empty.
        for (const char* absent : {"打印机页数", "碳粉盒页数", "硒鼓转数", "废粉量", "固件版本", "厂商"})
            QVERIFY2(!labels.contains(QString::fromUtf8(absent)), absent);
        // A row past the table opens nothing, and the count stays at the two views opened.
        w.OpenDetails(5);  // no such row: nothing
        QCOMPARE(w.findChildren<PrinterDetailsView*>().size(), 2);
    }

    // The tray icon lists every printer with its state and carries a mark while one has
    // a fault.
    void trayTooltipListsThePrintersAndTheIconIsMarked()
    {
        ToolFiles::writeStatusFile(QStringLiteral("A"), ToolFiles::standardStatus("state=ready"));
        ToolFiles::writeStatusFile(QStringLiteral("B"), ToolFiles::standardStatus("state=printing"));
        ToolFiles::writePrinterList({ToolFiles::network(QStringLiteral("A"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.81")),
                                     ToolFiles::network(QStringLiteral("B"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.82"))});
        ToolWindow w;
        const QString title = QString::fromUtf8("Varnik激光打印机助手");
        QTRY_COMPARE_WITH_TIMEOUT(w.TrayIcon()->toolTip(), title + QString::fromUtf8("\nA: 就绪\nB: 正在打印"), 5000);
        // The icon's cache key changes whenever a different icon is set, so comparing keys shows
        // the mark changed.
        const qint64 plain = w.TrayIcon()->icon().cacheKey();
        ToolFiles::writeStatusFile(QStringLiteral("B"), ToolFiles::standardStatus("state=printing\nwarnings=0x110D"));
        QTRY_COMPARE_WITH_TIMEOUT(w.TrayIcon()->toolTip(), title + QString::fromUtf8("\nA: 就绪\nB: 正在打印(碳粉不足)"), 5000);
        const qint64 warning = w.TrayIcon()->icon().cacheKey();
        QVERIFY(warning != plain);
        ToolFiles::writeStatusFile(QStringLiteral("A"), ToolFiles::standardStatus("state=ready\nerrors=0x11B0"));
        QTRY_COMPARE_WITH_TIMEOUT(w.TrayIcon()->toolTip(), title + QString::fromUtf8("\nA: 设备内卡纸\nB: 正在打印(碳粉不足)"), 5000);
        const qint64 error = w.TrayIcon()->icon().cacheKey();
        // The error mark differs from both the warning mark and the plain icon.
        QVERIFY(error != warning && error != plain);
        ToolFiles::writeStatusFile(QStringLiteral("A"), ToolFiles::standardStatus("state=ready"));
        ToolFiles::writeStatusFile(QStringLiteral("B"), ToolFiles::standardStatus("state=ready"));
        QTRY_COMPARE_WITH_TIMEOUT(w.TrayIcon()->toolTip(), title + QString::fromUtf8("\nA: 就绪\nB: 就绪"), 5000);
        // Without faults the icon is the tool's own again (no mark).
        QCOMPARE(w.TrayIcon()->icon().pixmap(32).toImage(), QIcon(QStringLiteral(":/Icon/Resource/Varnik.png")).pixmap(32).toImage());
    }

    // A queue stopped in CUPS, as the list file tells: the state carries the paused mark
    // until the list says it runs again; a list without the key marks nothing.
    void aStoppedQueueShowsItsStateAsPaused()
    {
        ListedPrinter a = ToolFiles::network(QStringLiteral("A"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.83"));
        const ListedPrinter b = ToolFiles::network(QStringLiteral("B"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.84"));
        ToolFiles::writeStatusFile(QStringLiteral("A"), ToolFiles::standardStatus("state=ready"));
        ToolFiles::writeStatusFile(QStringLiteral("B"), ToolFiles::standardStatus("state=ready"));
        ToolFiles::writePrinterList({a, b});
        ToolWindow w;
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 3), QString::fromUtf8("就绪"), 5000);
        // The queue state comes from the list file; the list reader picks up the change.
        a.queueState = QStringLiteral("stopped");
        ToolFiles::writePrinterList({a, b});
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 3), QString::fromUtf8("就绪（队列已暂停）"), 5000);
        // Only A is stopped, so B keeps its plain text.
        QCOMPARE(cell(w, 1, 3), QString::fromUtf8("就绪"));
        // The device's own news keeps the mark.
        ToolFiles::writeStatusFile(QStringLiteral("A"), ToolFiles::standardStatus("state=ready\nerrors=0x11B0"));
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 3), QString::fromUtf8("设备内卡纸（队列已暂停）"), 5000);
        a.queueState = QStringLiteral("ready");
        ToolFiles::writePrinterList({a, b});
        // Once the list says A runs again, only the paused mark goes. The error read from the
        // status file stays.
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 3), QString::fromUtf8("设备内卡纸"), 5000);
        a.queueState = QStringLiteral("stopped");
        ToolFiles::writePrinterList({a, b});
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 3), QString::fromUtf8("设备内卡纸（队列已暂停）"), 5000);
        a.queueState.clear();  // a service that does not write the key
        ToolFiles::writePrinterList({a, b});
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 3), QString::fromUtf8("设备内卡纸"), 5000);
    }

    void exitStopsEveryWorkerWithinTheBudget()
    {
        ToolFiles::writePrinterList(
            {ToolFiles::network(QStringLiteral("A"), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.66")),
             ToolFiles::network(QStringLiteral("B"), QStringLiteral("Varnik KL3310"), QStringLiteral("127.0.0.67"))});
        // The window is on the heap so it can be destroyed only after the threads have been
        // checked.
        auto w = std::make_unique<ToolWindow>();
        w->show();
        QTRY_COMPARE_WITH_TIMEOUT(w->StatusWorkers().size(), 2, 5000);
        QTest::qWait(300);  // the loops are now inside their sleeps
        const QList<QThread*> threads = readerThreads(*w);
        w->SlotTrayActionExit();
        QVERIFY(w->isHidden());
        // Exit hides the window, the tray icon and the settings dialog.
        QVERIFY(!w->TrayIcon()->isVisible());
        QVERIFY(w->SettingDialog()->isHidden());
        // Each loop looks at the request between its 500 ms slices and returns to its
        // thread's event loop, which then follows the quit at once.
        for (QThread* t : threads) {
            t->quit();
            // Each thread must end within the window's stop budget after quit.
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
        // A QPointer becomes null when its object is deleted. That shows the reader was freed and
        // not only stopped.
        QPointer<QObject> reader = w->StatusWorkers().first();
        w.reset();  // waits for every thread; frees what has stopped
        QVERIFY(reader.isNull());
    }
};

// QApplication is needed for the window, the tray icon and the table.
QTEST_MAIN(TestToolWindow)
#include "tst_ToolWindow.moc"
