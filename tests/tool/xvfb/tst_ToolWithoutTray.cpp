// The tray window on an X server without a tray host, as on a desktop with no system
// tray: a start in the tray shows the window anyway, closing minimises it, alerts go
// to the desktop notification server of a private session bus, and a tray host that
// comes up (or goes away) later takes over (or hands back).
#include "NotificationRecorder.h"
#include "RunProgram.h"
#include "SessionBus.h"
#include "TestRoot.h"
#include "ToolFiles.h"
#include "TrayHost.h"
#include "TrayPresence.h"
#include "ToolWindow.h"
#include "WaitFor.h"
#include "XServerTestMain.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QThread>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QtTest>

#include <memory>
#include <mutex>

namespace {

const QString kJam = QString::fromUtf8("设备内卡纸");
// A notification names the condition and what to do about it.
const QString kJamAlert = QString::fromUtf8("设备内卡纸：请拉出纸张");
const QString kCoverOpenAlert = QString::fromUtf8("前盖已打开：关闭前盖板");

int rows(const ToolWindow& w)
{
    return w.DeviceTable()->model()->rowCount();
}

bool balloonVisible()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (QByteArray(w->metaObject()->className()) == "QBalloonTip" && w->isVisible())
            return true;
    return false;
}

}  // namespace

class TestToolWithoutTray : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SessionBus> m_bus;
    std::unique_ptr<NotificationRecorder> m_server;
    std::unique_ptr<TestRoot> m_root;
    TrayHost m_trayer;

    static bool panelExists() { return TrayHost::panelExists(); }
    bool startTrayHost() { return m_trayer.start() && waitFor(panelExists, 5000); }
    void stopTrayHost() { m_trayer.stop(); }

    // A printer in the list whose status file the test rewrites.
    static const QString& queue()
    {
        static const QString name = QString::fromUtf8("办公室 Jam");
        return name;
    }
    static void writeStatus(const QByteArray& control)
    {
        ToolFiles::writeStatusFile(queue(), ToolFiles::standardStatus(control));
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(!panelExists(), "a tray host already runs on this display");
        m_bus = std::make_unique<SessionBus>();
        QVERIFY2(m_bus->isValid(), qPrintable(m_bus->error()));
        // The tool speaks to the session bus of its environment.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toLocal8Bit());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        m_server = std::make_unique<NotificationRecorder>(m_bus->address());
        QVERIFY2(m_server->isRegistered(), qPrintable(m_server->error()));
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    }
    void cleanupTestCase()
    {
        stopTrayHost();
        m_server.reset();
        m_bus.reset();
    }
    void init()
    {
        m_root = std::make_unique<TestRoot>();
        QVERIFY(m_root->isValid());
        ToolFiles::writePrinterList({ToolFiles::network(queue(), QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.72"))});
        m_server->clear();
    }
    void cleanup()
    {
        stopTrayHost();
        QVERIFY(waitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 5000));
        m_root.reset();
    }

    void startInTheTrayShowsTheWindowAnyway()
    {
        ToolWindow w;
        QVERIFY(!w.TrayAvailable());
        w.ShowAtStart(true);
        QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), ToolWindow::kTrayGraceMs + 3000);
        QVERIFY(QTest::qWaitForWindowExposed(&w));
    }

    void aTrayHostComingUpDuringStartKeepsTheWindowInTheTray()
    {
        ToolWindow w;
        w.ShowAtStart(true);
        QVERIFY(startTrayHost());
        QVERIFY(waitFor([&] { return w.TrayAvailable(); }, 5000));
        // Watch past the end of the start's wait: the window stays in the tray.
        QVERIFY2(!waitFor([&] { return w.isVisible(); }, ToolWindow::kTrayGraceMs + 1000, 100),
                 "the window came up although a tray host appeared");
    }

    void closingMinimisesAndAlertsBecomeNotifications()
    {
        ToolWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.close());
        QVERIFY(w.isVisible());
        QVERIFY(w.isMinimized());

        QTRY_COMPARE_WITH_TIMEOUT(rows(w), 1, 5000);
        writeStatus("state=ready\nerrors=0x11B0\ntoner=5000");
        QTRY_COMPARE_WITH_TIMEOUT(m_server->received().size(), 1, 5000);
        const RecordedNotification n = m_server->received().first();
        QCOMPARE(n.summary, queue());
        QCOMPARE(n.body, kJamAlert);
        QCOMPARE(n.urgency(), 2);
        QCOMPARE(n.appName, QString::fromUtf8("Varnik激光打印机助手"));
        QVERIFY(!balloonVisible());
    }

    void anAlertThatComesBeforeItsRowIsStillShown()
    {
        // The window's events are not run yet (hence no waitFor, which would run them): the
        // list thread fills the shared list, while the refresh that gives the printer a row
        // and a reader waits in the queue.
        ToolWindow w;
        SharedPrinterList* shared = w.PrinterList();
        const auto listed = [shared] {
            std::lock_guard<std::mutex> lock(shared->mutex);
            return shared->list.size() == 1;
        };
        QElapsedTimer clock;
        clock.start();
        while (!listed() && clock.elapsed() < 5000)
            QThread::msleep(10);
        QVERIFY(listed());
        QCOMPARE(rows(w), 0);
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->list[0].stState.enCurrentStatus = PRINTER_STATUS_READY;
            shared->list[0].stState.listError = {ERROR_PAPER_JAM_INSIDE};
        }
        w.SlotUpdatePrinterStatus(0);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->received().size(), 1, 5000);
        QCOMPARE(m_server->received().first().body, kJamAlert);
        // The refresh then shows the same state in the row.
        QTRY_COMPARE_WITH_TIMEOUT(rows(w), 1, 5000);
        QCOMPARE(w.DeviceTable()->model()->index(0, 3).data().toString(), kJam);
    }

    void aTrayThatComesLaterTakesOverAndHandsBackWhenItGoes()
    {
        ToolWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE_WITH_TIMEOUT(rows(w), 1, 5000);

        QVERIFY(startTrayHost());
        QVERIFY(waitFor([&] { return w.TrayAvailable(); }, 5000));
        QTRY_VERIFY_WITH_TIMEOUT(w.TrayIcon()->geometry().isValid() && !w.TrayIcon()->geometry().isEmpty(), 5000);
        QVERIFY(!w.close());
        QVERIFY(w.isHidden());
        writeStatus("state=ready\nerrors=0x11B0\ntoner=5000");
        QTRY_VERIFY_WITH_TIMEOUT(balloonVisible(), 5000);
        QVERIFY(m_server->received().isEmpty());

        // The tray goes away while the window is in it: the window comes back, minimised.
        stopTrayHost();
        QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), TrayPresence::kPollMs + 5000);
        QVERIFY(w.isMinimized());
        QVERIFY(!w.close());
        QVERIFY(w.isVisible());
        writeStatus("state=ready\nerrors=0x1106\ntoner=5000");
        QTRY_COMPARE_WITH_TIMEOUT(m_server->received().size(), 1, 5000);
        QCOMPARE(m_server->received().first().body, kCoverOpenAlert);
        QCOMPARE(m_server->received().first().urgency(), 2);
    }
};

VARNIK_XSERVER_TEST_MAIN(TestToolWithoutTray)

#include "tst_ToolWithoutTray.moc"
