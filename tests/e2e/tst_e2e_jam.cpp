// A paper jam from the printer to the desktop, on a real X server with a docking tray
// host: the printer reports error 0x11B0, printer-service rewrites the status file, the
// tray window's table shows the jam and a balloon titled with the queue name appears;
// when the jam clears the table shows the printer's state again. A USB printer (emulated
// on the bus of the service's process) and a network printer jam one after the other.
#include "E2eSystem.h"
#include "PrinterAddresses.h"
#include "RunProgram.h"
#include "ToolTableView.h"
#include "TrayHost.h"
#include "ToolWindow.h"
#include "WaitFor.h"
#include "XServerTestMain.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kTableDeadlineMs = 15000;
// The printer is queried every 1 to 1.5 s and the status file read every second.
constexpr int kChangeDeadlineMs = 10000;

const QString kJamText = QString::fromUtf8("设备内卡纸");
const QString kAddress = PrinterAddresses::at(5, 2);
const QString kSerial = QStringLiteral("E2EJAM01");

QWidget* visibleBalloon()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (QByteArray(w->metaObject()->className()) == "QBalloonTip" && w->isVisible())
            return w;
    return nullptr;
}

QStringList balloonTexts()
{
    QStringList texts;
    if (QWidget* balloon = visibleBalloon())
        for (QLabel* label : balloon->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts << label->text();
    return texts;
}

// Whether the balloon's icon is the style's icon of the given kind.
bool balloonIconIs(QStyle::StandardPixmap kind)
{
    QWidget* balloon = visibleBalloon();
    if (balloon == nullptr)
        return false;
    for (QLabel* label : balloon->findChildren<QLabel*>()) {
        const QPixmap shown = label->pixmap(Qt::ReturnByValue);
        if (shown.isNull())
            continue;
        const QPixmap expected = balloon->style()->standardIcon(kind, nullptr, balloon).pixmap(shown.size());
        return shown.toImage().convertToFormat(QImage::Format_ARGB32)
               == expected.toImage().convertToFormat(QImage::Format_ARGB32);
    }
    return false;
}

}  // namespace

class TestE2eJam : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void jamReachesTableAndBalloon();

private:
    struct JamPrinter
    {
        bool usb;
        QString queue;
        QString state;   // what the printer reports besides the jam
        int status;      // the tool's state for it
    };
    static bool setPrinter(E2eSystem& sys, const JamPrinter& printer, const QString& errors);

    TrayHost m_trayer;
};

void TestE2eJam::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(m_trayer.start());
    QVERIFY(waitFor(TrayHost::panelExists, 5000, 50));
    QVERIFY(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000));
}

void TestE2eJam::cleanupTestCase()
{
    m_trayer.stop();
}

bool TestE2eJam::setPrinter(E2eSystem& sys, const JamPrinter& printer, const QString& errors)
{
    if (printer.usb)
        return sys.service().setUsbControl(kSerial, ("state=" + printer.state + "\nerrors=" + errors + "\n").toLatin1());
    return sys.setPrinterState(kAddress, {{QStringLiteral("state"), printer.state}, {QStringLiteral("errors"), errors}});
}

void TestE2eJam::jamReachesTableAndBalloon()
{
    // A USB printer is queried whatever its state; a network printer only while it is not
    // idle, so that one jams while printing.
    const JamPrinter printers[] = {
        {true, QString::fromUtf8("E2E-USB;$(id)-办公室"), QStringLiteral("ready"), PRINTER_STATUS_READY},
        {false, QString::fromUtf8("E2E-Net`x`-前台"), QStringLiteral("printing"), PRINTER_STATUS_PRINTING},
    };
    const JamPrinter& usb = printers[0];
    const JamPrinter& net = printers[1];

    E2eSystem sys;
    QVERIFY2(sys.startCups(), qPrintable(sys.lastError()));
    QVERIFY2(sys.startSimulator({{kAddress, QStringLiteral("std")}}), qPrintable(sys.lastError()));
    QVERIFY(sys.setPrinterState(kAddress, {{QStringLiteral("state"), net.state}}));
    QVERIFY2(sys.addUsbQueue(usb.queue, kSerial, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
    QVERIFY2(sys.addNetworkQueue(net.queue, kAddress, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
    QVERIFY2(sys.startService({E2eSystem::usbPrinter(kSerial, "state=" + usb.state.toLatin1() + "\n")}),
             qPrintable(sys.lastError()));

    auto window = std::make_unique<ToolWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(waitFor([&] { return window->TrayIcon()->geometry().isValid() && !window->TrayIcon()->geometry().isEmpty(); },
                    5000));
    QTableView* table = window->DeviceTable();
    auto stateOf = [table](const JamPrinter& p) { return ToolTableView::cellOf(table, p.queue, ToolTableView::State); };
    auto stateText = [](const JamPrinter& p) { return ToolTableView::statusText(p.status); };
    QVERIFY2(waitFor([&] { return stateOf(usb) == stateText(usb) && stateOf(net) == stateText(net); }, kTableDeadlineMs),
             qPrintable(ToolTableView::dump(table)));
    QVERIFY2(balloonTexts().isEmpty(), qPrintable(balloonTexts().join(QLatin1Char('|'))));
    // A network printer's first polling pass, begun while its entry was still off-line,
    // lasts 10 s; from the next query on it is asked every second.
    QVERIFY2(sys.waitForQueries(kAddress, 1), qPrintable(sys.lastError()));

    for (const JamPrinter& printer : printers) {
        const JamPrinter& other = printer.usb ? net : usb;
        QVERIFY(setPrinter(sys, printer, QStringLiteral("0x11B0")));
        QVERIFY2(waitFor([&] { return stateOf(printer) == kJamText; }, kChangeDeadlineMs),
                 qPrintable(ToolTableView::dump(table)));
        QCOMPARE(stateOf(other), stateText(other));
        QVERIFY2(waitFor([&] { return balloonTexts().contains(printer.queue); }, 2000),
                 qPrintable(balloonTexts().join(QLatin1Char('|'))));
        QVERIFY2(balloonTexts().contains(kJamText + QString::fromUtf8("：请拉出纸张")), qPrintable(balloonTexts().join(QLatin1Char('|'))));
        QVERIFY(balloonIconIs(QStyle::SP_MessageBoxCritical));
        QVERIFY(!balloonIconIs(QStyle::SP_MessageBoxWarning));

        // Jam cleared: the state text comes back.
        QVERIFY(setPrinter(sys, printer, QString()));
        QVERIFY2(waitFor([&] { return stateOf(printer) == stateText(printer); }, kChangeDeadlineMs),
                 qPrintable(ToolTableView::dump(table)));
    }

    window.reset();
}

VARNIK_XSERVER_TEST_MAIN(TestE2eJam)

#include "tst_e2e_jam.moc"
