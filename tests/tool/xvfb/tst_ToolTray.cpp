// The tray window on a 3840-pixel X screen with a docking tray host: scaled geometry
// of the window, table and settings dialog, and the critical balloon raised by a real
// status file.
#include "SettingsDialog.h"
#include "TestRoot.h"
#include "ToolFiles.h"
#include "TrayHost.h"
#include "SettingsDialogForm.h"
#include "ToolWindow.h"
#include "XServerTestMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Counts the tray balloons shown in this process: Qt makes a new balloon widget for
// every message, so each one is shown once.
class BalloonCounter : public QObject
{
public:
    // Only ever increased, never reset, so the steps below compare running totals.
    int shown = 0;
    // Matches by class name because QBalloonTip is a private Qt class; returning false lets every
    // event pass on unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && QByteArray(watched->metaObject()->className()) == "QBalloonTip")
            ++shown;
        return false;
    }
};

class TestToolTray : public QObject
{
    Q_OBJECT

private:
    // One tray host for the whole test case, started in initTestCase and stopped in
    // cleanupTestCase.
    TrayHost m_trayer;
    // Returns the first visible top-level QBalloonTip, or nullptr if none is shown.
    static QWidget* balloon()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (QByteArray(w->metaObject()->className()) == "QBalloonTip" && w->isVisible())
                return w;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        // The tray and the screen geometry need a real X connection, so any other platform fails
        // at once.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(m_trayer.start());
        // Waits first for the tray panel and then until Qt itself reports a system tray, since the
        // tests below depend on both.
        QTRY_VERIFY_WITH_TIMEOUT(TrayHost::panelExists(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 5000);
    }
    void cleanupTestCase()
    {
        m_trayer.stop();
    }

    // Worked numbers: a fixed 1200x600 window centred on 3840x2160 sits at (1320, 780); the table
    // keeps a 40-pixel margin, giving 1200 - 80 = 1120 by 600 - 80 = 520.
    void windowTableAndDialogScaleOnAWideDesktop()
    {
        TestRoot root;
        QCOMPARE(QGuiApplication::primaryScreen()->virtualGeometry().width(), 3840);
        ToolWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.size(), QSize(1200, 600));
        QCOMPARE(w.minimumSize(), QSize(1200, 600));
        QCOMPARE(w.maximumSize(), QSize(1200, 600));
        QCOMPARE(w.pos(), QPoint((3840 - 1200) / 2, (2160 - 600) / 2));
        QTableView* table = w.DeviceTable();
        QCOMPARE(table->geometry(), QRect(40, 40, 1120, 520));
        QCOMPARE(table->columnWidth(0), 240);
        QCOMPARE(table->columnWidth(1), 300);
        QCOMPARE(table->columnWidth(2), 170);

        SettingsDialog* dialog = w.SettingDialog();
        QCOMPARE(dialog->size(), QSize(800, 600));
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        // Centred the same way: (3840 - 800) / 2 = 1520 and (2160 - 600) / 2 = 780.
        QCOMPARE(dialog->pos(), QPoint((3840 - 800) / 2, (2160 - 600) / 2));
        QCOMPARE(dialog->Form()->checkBoxAutoStart->geometry(), QRect(140, 120, 400, 50));
        QCOMPARE(dialog->Form()->pushButtonOK->geometry(), QRect(140, 500, 160, 50));
        QCOMPARE(dialog->Form()->pushButtonCancel->geometry(), QRect(500, 500, 160, 50));
    }

    void paperJamRaisesACriticalBalloon()
    {
        TestRoot root;
        // A queue name that is not ASCII checks that the name reaches the balloon text unchanged.
        const QString queue = QString::fromUtf8("办公室 Jam");
        ToolFiles::writePrinterList({ToolFiles::network(queue, QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.71"))});
        ToolWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The icon has a valid, non-empty geometry only once the tray host has docked it, so no
        // balloon is attempted before then.
        QTRY_VERIFY_WITH_TIMEOUT(w.TrayIcon()->geometry().isValid() && !w.TrayIcon()->geometry().isEmpty(), 5000);
        // The row must exist before the status file is written, so the reader is already watching
        // that queue.
        QTRY_COMPARE_WITH_TIMEOUT(w.DeviceTable()->model()->rowCount(), 1, 5000);

        ToolFiles::writeStatusFile(queue, ToolFiles::standardStatus("state=ready\nerrors=0x11B0\ntoner=5000"));
        QTRY_VERIFY_WITH_TIMEOUT(balloon() != nullptr, 5000);
        QStringList texts;
        for (QLabel* label : balloon()->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts << label->text();
        QVERIFY2(texts.contains(queue), qPrintable(texts.join(QLatin1Char('|'))));
        // The balloon carries the remedy beside the condition.
        QVERIFY2(texts.contains(QString::fromUtf8("设备内卡纸：请拉出纸张")), qPrintable(texts.join(QLatin1Char('|'))));
        QCOMPARE(w.DeviceTable()->model()->index(0, 3).data().toString(), QString::fromUtf8("设备内卡纸"));
        // The standard file gives toner in hundredths of a per cent, so 5000 is shown as "50.00%".
        QCOMPARE(w.DeviceTable()->model()->index(0, 2).data().toString(), QStringLiteral("50.00%"));

        // grabWindow(0) captures the whole root window, balloon included, and saves it as an
        // artefact of the run.
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        QVERIFY(shot.save(QStringLiteral(TOOL_TRAY_ARTEFACT_DIR "/tray-balloon.png")));
    }

    // With a tray, a printer's balloon comes only for a new fault: neither a toner step
    // nor a fault clearing shows one.
    void aBalloonOnlyForANewFault()
    {
        TestRoot root;
        const QString queue = QStringLiteral("Balloons");
        ToolFiles::writePrinterList({ToolFiles::network(queue, QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.87"))});
        ToolFiles::writeStatusFile(queue, ToolFiles::standardStatus("state=ready\ntoner=900"));
        ToolWindow w;
        // The window is never shown; the test waits only for the tray and then for the first read
        // of the ready file.
        QTRY_VERIFY_WITH_TIMEOUT(w.TrayAvailable(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(w.DeviceTable()->model()->index(0, 3).data().toString(), QString::fromUtf8("就绪"), 5000);
        BalloonCounter balloons;
        // Installed only after the row shows ready, so the counts start from a known state; an
        // application-wide filter sees the Show event of every balloon.
        qApp->installEventFilter(&balloons);
        struct Step
        {
            const char* control;
            const char* toner;  // what the table shows once the step is read
            int balloons;       // shown so far
        };
        // Worked path: the toner warning gives balloon 1; toner steps and the move to ready add
        // none; the jam gives 2; its clearing adds none; the cover error gives 3.
        const Step steps[] = {
            {"state=printing\nwarnings=0x110D\ntoner=900", "9.00%", 1},
            {"state=printing\nwarnings=0x110D\ntoner=800", "8.00%", 1},
            {"state=ready\nwarnings=0x110D\ntoner=700", "7.00%", 1},
            {"state=ready\nerrors=0x11B0\nwarnings=0x110D\ntoner=701", "7.01%", 2},
            {"state=ready\nerrors=0x11B0\nwarnings=0x110D\ntoner=600", "6.00%", 2},
            {"state=ready\ntoner=10000", "100.00%", 2},
            // A barrier: a new fault shows its balloon, so none was left pending before it.
            {"state=ready\nerrors=0x1106\ntoner=9999", "99.99%", 3},
        };
        for (const Step& step : steps) {
            ToolFiles::writeStatusFile(queue, ToolFiles::standardStatus(step.control));
            // A change in the toner column proves that the step was read, so the balloon count is
            // checked only afterwards, with the step's text as the failure message.
            QTRY_COMPARE_WITH_TIMEOUT(w.DeviceTable()->model()->index(0, 2).data().toString(), QString::fromLatin1(step.toner), 5000);
            QTRY_VERIFY2_WITH_TIMEOUT(balloons.shown == step.balloons, step.control, 3000);
        }
        // Removed before the counter goes out of scope, so the application never calls a destroyed
        // filter.
        qApp->removeEventFilter(&balloons);
    }
};

// VARNIK_XSERVER_TEST_MAIN creates the application and runs the tests.
VARNIK_XSERVER_TEST_MAIN(TestToolTray)

#include "tst_ToolTray.moc"
