// The printer-tool program on a desktop without a system tray (an X server with no
// tray host): it shows its window even when started for the tray, a close request
// asks the window manager to minimise it, alerts reach the desktop notification
// server of a private session bus, and a second start brings the window to the front.
#include "NotificationRecorder.h"
#include "SessionBus.h"
#include "TestRoot.h"
#include "ToolFiles.h"
#include "ToolOnDisplay.h"
#include "WaitFor.h"
#include "X11Client.h"
#include "XServerTestMain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QtTest>

#include <memory>

namespace {

// The window title that windowOf and visibleTitledWindows match against.
const QString kTitle = QString::fromUtf8("Varnik激光打印机助手");
// Long enough for a start in the tray to give up waiting for a tray host.
constexpr int kWindowWaitMs = 10000;

// Non-empty xwininfo output is taken to mean that a window named panel, the tray host's, exists.
bool panelExists()
{
    return !runX(QStringLiteral("xwininfo"), {QStringLiteral("-name"), QStringLiteral("panel")}).isEmpty();
}

}  // namespace

class TestToolBinaryNoTray : public QObject
{
    Q_OBJECT

private:
    // The recorder sits on this private bus; cleanupTestCase resets it before the bus it is
    // connected to.
    std::unique_ptr<SessionBus> m_bus;
    std::unique_ptr<NotificationRecorder> m_server;
    std::unique_ptr<TestRoot> m_root;
    // Made anew in init and reset in cleanup, so each test starts its tools from a fresh launcher.
    std::unique_ptr<ToolLauncher> m_tools;

    // Every tool gets the private bus's environment, so its notifications reach m_server.
    QProcess* startTool(const QStringList& args) { return m_tools->start(args, m_bus->environment()); }

    // Polls every 100 ms for up to kWindowWaitMs and returns an empty string on timeout, which
    // callers check.
    static QString waitForWindow(const QProcess* tool)
    {
        QString window;
        waitFor([&] { return !(window = windowOf(tool->processId(), kTitle)).isEmpty(); }, kWindowWaitMs, 100);
        return window;
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // All tests here depend on the absence of a tray host, so its presence fails the whole
        // run.
        QVERIFY2(!panelExists(), "a tray host runs on this display");
        m_bus = std::make_unique<SessionBus>();
        QVERIFY2(m_bus->isValid(), qPrintable(m_bus->error()));
        m_server = std::make_unique<NotificationRecorder>(m_bus->address());
        QVERIFY2(m_server->isRegistered(), qPrintable(m_server->error()));
    }
    void cleanupTestCase()
    {
        m_server.reset();
        m_bus.reset();
    }
    void init()
    {
        m_root = std::make_unique<TestRoot>();
        QVERIFY(m_root->isValid());
        m_tools = std::make_unique<ToolLauncher>();
        // Recorded notifications are cleared so each test counts from zero.
        m_server->clear();
    }
    void cleanup()
    {
        m_tools.reset();
        m_root.reset();
    }

    void everyStartShowsTheWindow_data()
    {
        QTest::addColumn<QStringList>("args");
        // Without a tray host even the tray forms must end up showing the window.
        QTest::newRow("-hide") << QStringList{QStringLiteral("-hide")};
        QTest::newRow("-HIDE") << QStringList{QStringLiteral("-HIDE")};
        QTest::newRow("no argument") << QStringList();
    }
    void everyStartShowsTheWindow()
    {
        QFETCH(QStringList, args);
        QProcess* tool = startTool(args);
        QVERIFY(tool);
        QVERIFY2(!waitForWindow(tool).isEmpty(), "no visible window with the title");
        // Exactly one window with the title: the tool shows a single main window.
        QCOMPARE(visibleTitledWindows(kTitle).size(), 1);
        QCOMPARE(tool->state(), QProcess::Running);
    }

    void alertsReachTheNotificationServer_data()
    {
        QTest::addColumn<QByteArray>("control");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("urgency");
        // Per the row names, an errors= value expects urgency 2 (critical) and a warnings= value
        // urgency 1 (normal).
        QTest::newRow("paper jam: critical") << QByteArray("state=ready\nerrors=0x11B0\ntoner=5000")
                                             << QString::fromUtf8("设备内卡纸：请拉出纸张") << 2;
        QTest::newRow("toner low while printing: normal") << QByteArray("state=printing\nwarnings=0x110D\ntoner=800")
                                                          << QString::fromUtf8("碳粉不足：请更换碳粉盒") << 1;
    }
    void alertsReachTheNotificationServer()
    {
        QFETCH(QByteArray, control);
        QFETCH(QString, body);
        QFETCH(int, urgency);
        const QString queue = QString::fromUtf8("办公室 1");
        ToolFiles::writePrinterList({ToolFiles::network(queue, QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.73"))});
        // The printer starts ready, so that start-up alone raises no notification.
        ToolFiles::writeStatusFile(queue, ToolFiles::standardStatus("state=ready\ntoner=5000"));
        QProcess* tool = startTool({QStringLiteral("-hide")});
        QVERIFY(tool);
        QVERIFY2(!waitForWindow(tool).isEmpty(), "no visible window with the title");
        QVERIFY(m_server->received().isEmpty());  // a ready printer raises nothing

        ToolFiles::writeStatusFile(queue, ToolFiles::standardStatus(control));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->received().size(), 1, 8000);
        const RecordedNotification n = m_server->received().first();
        QCOMPARE(n.appName, kTitle);
        // The summary carries the queue name and the app name the window title.
        QCOMPARE(n.summary, queue);
        QCOMPARE(n.body, body);
        QCOMPARE(n.urgency(), urgency);
        QCOMPARE(n.expireTimeout, 3000);
    }

    // The program's language: the locale of its environment, unless the settings file
    // below its home holds a choice (as the settings dialog leaves it for the next start).
    void languageFollowsTheLocaleAndTheStoredChoice_data()
    {
        QTest::addColumn<QString>("lang");
        // -1 writes no file; 0, 1 and 2 are written as Language=N, read by the rows as following
        // the locale, Chinese and English.
        QTest::addColumn<int>("stored");  // -1: no settings file
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        const QString zh = kTitle;
        const QString en = QStringLiteral("Varnik Laser Printer Assistant");
        const QString zhJam = QString::fromUtf8("设备内卡纸：请拉出纸张");
        const QString enJam = QStringLiteral("Paper jam inside: Pull out the paper");
        QTest::newRow("LANG=en_US.UTF-8") << "en_US.UTF-8" << -1 << en << enJam;
        // C and an absent LANG both end in Chinese; only an English locale or a stored choice
        // gives English.
        QTest::newRow("LANG=C") << "C" << -1 << zh << zhJam;
        QTest::newRow("no LANG") << "" << -1 << zh << zhJam;
        // The stored choice wins over the locale: LANG=C with 2 gives the English title and text.
        QTest::newRow("LANG=C, English chosen") << "C" << 2 << en << enJam;
        QTest::newRow("English locale, Chinese chosen") << "en_US.UTF-8" << 1 << zh << zhJam;
        QTest::newRow("English locale, following it") << "en_US.UTF-8" << 0 << en << enJam;
    }
    void languageFollowsTheLocaleAndTheStoredChoice()
    {
        QFETCH(QString, lang);
        QFETCH(int, stored);
        QFETCH(QString, title);
        QFETCH(QString, body);
        if (stored >= 0) {
            // The settings file goes below the home inside the test root.
            const QString dir = m_root->root() + QStringLiteral("home/.config/varnik-printer-r260/");
            QVERIFY(QDir().mkpath(dir));
            QFile file(dir + QStringLiteral("printer-tool.ini"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("[General]\nLanguage=%1\n").arg(stored).toLatin1());
        }
        const QString queue = QStringLiteral("Lang");
        ToolFiles::writePrinterList({ToolFiles::network(queue, QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.85"))});
        ToolFiles::writeStatusFile(queue, ToolFiles::standardStatus("state=ready\ntoner=5000"));
        QProcessEnvironment env = m_bus->environment();
        // LC_ALL and LC_MESSAGES override LANG in the POSIX locale lookup, so both are removed to
        // let LANG alone decide.
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_MESSAGES"));
        env.remove(QStringLiteral("LANG"));
        if (!lang.isEmpty())
            env.insert(QStringLiteral("LANG"), lang);
        QProcess* tool = m_tools->start({}, env);
        QVERIFY(tool);
        QString window;
        // A window in the wrong language has another title and shows up here as a timeout.
        QVERIFY2(waitFor([&] { return !(window = windowOf(tool->processId(), title)).isEmpty(); }, kWindowWaitMs, 100),
                 "no visible window with the title in the expected language");
        // A jam raises a notification, so its app name and body show the language too.
        ToolFiles::writeStatusFile(queue, ToolFiles::standardStatus("state=ready\nerrors=0x11B0\ntoner=5000"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->received().size(), 1, 8000);
        QCOMPARE(m_server->received().first().appName, title);
        QCOMPARE(m_server->received().first().body, body);
    }

    // The real program without a tray: a toner step while a warning holds sends nothing,
    // a new fault notifies, the faults clearing closes the printer's notification.
    void notificationsFollowTheFaultsNotTheToner()
    {
        const QString queue = QString::fromUtf8("办公室 2");
        ToolFiles::writePrinterList({ToolFiles::network(queue, QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.86"))});
        // The tool starts on a printing warning, which must give exactly one notification.
        ToolFiles::writeStatusFile(queue, ToolFiles::standardStatus("state=printing\nwarnings=0x110D\ntoner=900"));
        QProcess* tool = startTool({});
        QVERIFY(tool);
        QVERIFY2(!waitForWindow(tool).isEmpty(), "no visible window with the title");
        QTRY_COMPARE_WITH_TIMEOUT(m_server->received().size(), 1, 8000);
        QCOMPARE(m_server->received().first().body, QString::fromUtf8("碳粉不足：请更换碳粉盒"));
        // Toner and state changes while the same warning holds must not notify.
        for (const char* step : {"state=printing\nwarnings=0x110D\ntoner=800", "state=printing\nwarnings=0x110D\ntoner=700",
                                 "state=ready\nwarnings=0x110D\ntoner=700"})
            ToolFiles::writeStatusFile(queue, ToolFiles::standardStatus(step));
        // A barrier: the jam arrives, and nothing came between the warning and it.
        ToolFiles::writeStatusFile(queue, ToolFiles::standardStatus("state=ready\nerrors=0x11B0\nwarnings=0x110D\ntoner=700"));
        // Had one of the toner steps notified, the second notification would be that one and its
        // body would not match below.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->received().size(), 2, 8000);
        // The body lists the new fault first, then the warning still holding, one per line.
        QCOMPARE(m_server->received().at(1).body, QString::fromUtf8("设备内卡纸：请拉出纸张\n碳粉不足：请更换碳粉盒"));
        QCOMPARE(m_server->received().at(1).urgency(), 2);
        // The jam notification replaces the warning's, so the printer keeps one notification.
        QCOMPARE(m_server->received().at(1).replacesId, m_server->received().at(0).id);
        QVERIFY(m_server->closed().isEmpty());
        ToolFiles::writeStatusFile(queue, ToolFiles::standardStatus("state=ready\ntoner=10000"));
        // Clearing the faults closes only the jam notification's id, and no new notification is
        // sent.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->closed(), QList<uint>{m_server->received().at(1).id}, 8000);
        QCOMPARE(m_server->received().size(), 2);
    }

    void closeRequestMinimisesAndKeepsTheWindow()
    {
        X11Client x11;
        QVERIFY(x11.isConnected());
        // Root messages are watched before the tool starts, so its iconify request cannot arrive
        // unseen.
        QVERIFY(x11.watchRootMessages());
        QProcess* tool = startTool({});
        QVERIFY(tool);
        const QString window = waitForWindow(tool);
        QVERIFY2(!window.isEmpty(), "no visible window with the title");

        QVERIFY(x11.sendDeleteWindow(window.toUInt()));
        // The tool asks through a WM_CHANGE_STATE message to the root, the request a window
        // manager would act on.
        QVERIFY2(x11.waitForIconifyRequest(window.toUInt(), 5000), "the tool did not ask to be minimised");
        // Nothing here minimises it (no window manager), and the tool did not hide it.
        QCOMPARE(windowOf(tool->processId(), kTitle), window);
        QCOMPARE(tool->state(), QProcess::Running);
    }

    void secondStartBringsTheWindowToTheFront()
    {
        X11Client x11;
        QVERIFY(x11.isConnected());
        QProcess* first = startTool({QStringLiteral("-hide")});
        QVERIFY(first);
        const QString window = waitForWindow(first);
        QVERIFY2(!window.isEmpty(), "no visible window with the title");

        // A window of the test covers the whole screen and has the focus.
        QWidget cover;
        cover.setWindowTitle(QStringLiteral("cover"));
        cover.setGeometry(QGuiApplication::primaryScreen()->geometry());
        cover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
        cover.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&cover));
        const quint32 toolId = window.toUInt();
        const quint32 coverId = quint32(cover.winId());
        auto toolOnTop = [&] {
            const QList<quint32> order = x11.stackingOrder();
            // indexOf gives -1 for a window missing from the root's children: a missing tool
            // window reads as not on top.
            return order.indexOf(toolId) > order.indexOf(coverId);
        };
        // The tool's window starts below the cover, or the check after the second start would
        // prove nothing.
        QVERIFY(!toolOnTop());

        QProcess* second = startTool({});
        QVERIFY(second);
        QString box;
        QVERIFY2(waitFor([&] { return !(box = windowOf(second->processId(), kTitle)).isEmpty(); }, 8000),
                 "the second start shows no box");
        QVERIFY2(waitFor(toolOnTop, 5000), "the running tool's window stayed behind");
        // The second start opens only its box, no main window of its own.
        QCOMPARE(visibleWindowsOf(second->processId()).size(), 1);  // the box only

        QVERIFY(runX(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), box,
                                                 QStringLiteral("Return")}).isEmpty());
        QVERIFY2(second->waitForFinished(5000), "Return did not close the box");
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(first->state(), QProcess::Running);
        // Once the box is gone, only the first tool's window carries the title.
        QCOMPARE(visibleTitledWindows(kTitle), QStringList{window});
    }
};

VARNIK_XSERVER_TEST_MAIN(TestToolBinaryNoTray)

#include "tst_ToolBinaryNoTray.moc"
