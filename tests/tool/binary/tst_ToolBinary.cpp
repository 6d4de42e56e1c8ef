// The printer-tool program as the desktop starts it, on a real X server with a docking
// tray host: which command lines show the window, the box of a second instance (which
// also brings the running tool's window up), and the close request of a window manager.
#include "ForeignNamedProcess.h"
#include "ToolOnDisplay.h"
#include "TrayHost.h"
#include "RunProgram.h"
#include "TestRoot.h"
#include "WaitFor.h"
#include "X11Client.h"
#include "XServerTestMain.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

const char* const kToolPath = VARNIK_BIN_DIR "/printer-tool";
const QString kTitle = QString::fromUtf8("Varnik激光打印机助手");
const QString kRunningText = kTitle + QString::fromUtf8("已经处于运行中！");
// The tray icon's own window carries the application name.
const QString kTrayIconName = QStringLiteral("printer-tool");

QPoint absoluteCentre(const QString& window)
{
    const QString info = runX(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    int x = -1, y = -1, w = 0, h = 0;
    for (QString line : info.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        const QString value = line.section(QLatin1Char(':'), 1).trimmed();
        if (line.startsWith(QLatin1String("Absolute upper-left X:")))
            x = value.toInt();
        else if (line.startsWith(QLatin1String("Absolute upper-left Y:")))
            y = value.toInt();
        else if (line.startsWith(QLatin1String("Width:")))
            w = value.toInt();
        else if (line.startsWith(QLatin1String("Height:")))
            h = value.toInt();
    }
    return (x < 0 || y < 0) ? QPoint(-1, -1) : QPoint(x + w / 2, y + h / 2);
}

// The text as a QLabel of this process draws it, cut to the box around its ink.
QImage renderedText(const QString& text)
{
    QLabel label(text);
    label.adjustSize();
    const QImage image = label.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = image.pixel(0, 0);
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAbs(qGray(p) - qGray(background)) > 60)
                ink |= QRect(x, y, 1, 1);
        }
    return ink.isEmpty() ? QImage() : image.copy(ink);
}

// True when the template appears somewhere in the image: at most 2% of its pixels
// differ by more than a small amount in any channel.
bool containsImage(const QImage& haystack, const QImage& needle)
{
    if (needle.isNull() || needle.width() > haystack.width() || needle.height() > haystack.height())
        return false;
    const int allowed = needle.width() * needle.height() / 50;
    for (int oy = 0; oy + needle.height() <= haystack.height(); ++oy) {
        for (int ox = 0; ox + needle.width() <= haystack.width(); ++ox) {
            int misses = 0;
            for (int y = 0; y < needle.height() && misses <= allowed; ++y) {
                const auto* h = reinterpret_cast<const QRgb*>(haystack.constScanLine(oy + y)) + ox;
                const auto* n = reinterpret_cast<const QRgb*>(needle.constScanLine(y));
                for (int x = 0; x < needle.width(); ++x) {
                    if (qAbs(qRed(h[x]) - qRed(n[x])) > 48 || qAbs(qGreen(h[x]) - qGreen(n[x])) > 48
                        || qAbs(qBlue(h[x]) - qBlue(n[x])) > 48)
                        ++misses;
                }
            }
            if (misses <= allowed)
                return true;
        }
    }
    return false;
}

}  // namespace

class TestToolBinary : public QObject
{
    Q_OBJECT

private:
    TrayHost m_trayer;
    std::unique_ptr<TestRoot> m_root;
    ToolLauncher m_tools;

    QProcess* startTool(const QStringList& args) { return m_tools.start(args); }

    static bool trayIconDocked(const QProcess* tool)
    {
        return !windowOf(tool->processId(), kTrayIconName).isEmpty();
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(QFileInfo(QString::fromUtf8(kToolPath)).isExecutable(), kToolPath);

        QVERIFY(m_trayer.start());
        QVERIFY2(waitFor(TrayHost::panelExists, 5000), "the tray host did not come up");
    }

    void cleanupTestCase() { m_trayer.stop(); }

    void init()
    {
        m_root = std::make_unique<TestRoot>();
        QVERIFY(m_root->isValid());
    }

    void cleanup()
    {
        m_tools.stopAll();
        m_root.reset();
    }

    void commandLineChoosesWindowOrTray_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no argument") << QStringList() << true;
        QTest::newRow("-hide") << QStringList{QStringLiteral("-hide")} << false;
        QTest::newRow("-HIDE") << QStringList{QStringLiteral("-HIDE")} << false;
        QTest::newRow("-HiDe") << QStringList{QStringLiteral("-HiDe")} << false;
        QTest::newRow("-hide after another argument")
            << QStringList{QStringLiteral("extra"), QStringLiteral("-Hide")} << false;
        QTest::newRow("hide without dash") << QStringList{QStringLiteral("hide")} << true;
        QTest::newRow("--hide") << QStringList{QStringLiteral("--hide")} << true;
    }
    void commandLineChoosesWindowOrTray()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, shown);
        QProcess* tool = startTool(args);
        QVERIFY(tool);
        const qint64 pid = tool->processId();

        // Both forms dock the tray icon; by then the window has been shown or hidden.
        QVERIFY2(waitFor([&] { return trayIconDocked(tool); }, 8000), "the tray icon did not dock");
        if (shown) {
            QVERIFY2(waitFor([&] { return !windowOf(pid, kTitle).isEmpty(); }, 5000),
                     "no visible window with the title");
            QCOMPARE(visibleTitledWindows(kTitle).size(), 1);
        } else {
            // Watch a while longer: the window must not come up late either.
            const bool appeared = waitFor([&] { return !visibleTitledWindows(kTitle).isEmpty(); }, 1000, 100);
            QVERIFY2(!appeared, "the window is visible although the tool was started for the tray");
        }
        QCOMPARE(tool->state(), QProcess::Running);
        // The tool needs the scheduler's library only to cancel a job: a running tool that
        // has cancelled nothing does not carry it.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY2(!maps.readAll().contains("/libcups.so"), "libcups is loaded although no job was cancelled");
    }

    void secondInstanceShowsTheBoxAndLeavesTheFirstRunning()
    {
        QProcess* first = startTool({QStringLiteral("-hide")});
        QVERIFY(first);
        QVERIFY2(waitFor([&] { return trayIconDocked(first); }, 8000), "the first tool's tray icon did not dock");

        QProcess* second = startTool({});
        QVERIFY(second);
        QString box;
        QVERIFY2(waitFor([&] { return !(box = windowOf(second->processId(), kTitle)).isEmpty(); }, 8000),
                 "the second tool shows no window with the title");
        QCOMPARE(runX(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), box}), kTitle);
        // A box only: the second instance builds neither the main window nor a tray icon.
        QCOMPARE(visibleWindowsOf(second->processId()).size(), 1);
        // It also asked the first one, hidden in the tray, to show its window.
        QString firstWindow;
        QVERIFY2(waitFor([&] { return !(firstWindow = windowOf(first->processId(), kTitle)).isEmpty(); }, 5000),
                 "the running tool did not show its window");
        QCOMPARE(visibleTitledWindows(kTitle).size(), 2);

        const QString shotPath = QStringLiteral(TOOL_BINARY_ARTEFACT_DIR "/second-instance-box.png");
        QFile::remove(shotPath);
        QVERIFY(runProgram(QStringLiteral("import"), {QStringLiteral("-window"), box, shotPath}, 10000).ok());
        const QImage shot = QImage(shotPath).convertToFormat(QImage::Format_RGB32);
        QVERIFY2(!shot.isNull(), qPrintable(shotPath));
        // The message line, as this process renders the same text with the same fonts.
        QVERIFY2(containsImage(shot, renderedText(kRunningText)),
                 qPrintable(QStringLiteral("the box does not show the running text; see ") + shotPath));
        // The comparison tells texts apart: a different ending is not found.
        QVERIFY(!containsImage(shot, renderedText(kTitle + QString::fromUtf8("已经停止运行！"))));

        QVERIFY(runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), box,
                                                       QStringLiteral("Return")}, 5000).finished);
        QVERIFY2(second->waitForFinished(5000), "Return did not close the box");
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);

        QCOMPARE(first->state(), QProcess::Running);
        QVERIFY(trayIconDocked(first));
        QCOMPARE(visibleTitledWindows(kTitle), QStringList{firstWindow});
    }

    // Another user's process under the tool's name is not an instance of this user's
    // tool: the tool starts normally, without the box.
    void sameNamedProcessOfAnotherUserBlocksNothing()
    {
        if (!ForeignNamedProcess::canStart())
            QSKIP("starting a process as another user needs root");
        ForeignNamedProcess stranger(QStringLiteral("printer-tool"));
        QVERIFY2(stranger.start(), qPrintable(stranger.lastError()));

        QProcess* tool = startTool({QStringLiteral("-hide")});
        QVERIFY(tool);
        QVERIFY2(waitFor([&] { return trayIconDocked(tool); }, 8000), "the tool's tray icon did not dock");
        QVERIFY2(windowOf(tool->processId(), kTitle).isEmpty(), "the tool shows the box of a second instance");
        QCOMPARE(tool->state(), QProcess::Running);
    }

    void closeRequestSendsTheWindowToTheTray()
    {
        X11Client x11;
        QVERIFY(x11.isConnected());
        QProcess* tool = startTool({});
        QVERIFY(tool);
        const qint64 pid = tool->processId();
        QString window;
        QVERIFY2(waitFor([&] { return !(window = windowOf(pid, kTitle)).isEmpty(); }, 8000),
                 "no visible window with the title");
        QVERIFY2(waitFor([&] { return trayIconDocked(tool); }, 8000), "the tray icon did not dock");
        QVERIFY(x11.protocols(window.toUInt()).contains("WM_DELETE_WINDOW"));

        QVERIFY(x11.sendDeleteWindow(window.toUInt()));
        QVERIFY2(waitFor([&] { return windowOf(pid, kTitle).isEmpty(); }, 5000), "the window stayed visible");
        QVERIFY2(!tool->waitForFinished(1000), "the tool ended on the close request");
        QVERIFY(trayIconDocked(tool));

        // A click on the tray icon brings the window back.
        const QPoint icon = absoluteCentre(windowOf(pid, kTrayIconName));
        QVERIFY(icon.x() >= 0);
        QVERIFY(runProgram(QStringLiteral("xdotool"),
                           {QStringLiteral("mousemove"), QString::number(icon.x()), QString::number(icon.y()),
                            QStringLiteral("click"), QStringLiteral("1")}, 5000).ok());
        QVERIFY2(waitFor([&] { return !windowOf(pid, kTitle).isEmpty(); }, 5000),
                 "a click on the tray icon did not show the window");
    }
};

VARNIK_XSERVER_TEST_MAIN(TestToolBinary)

#include "tst_ToolBinary.moc"
