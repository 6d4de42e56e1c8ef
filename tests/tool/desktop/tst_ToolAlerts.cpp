// How often printer-tool alerts: sequences of status files for one printer, read by the
// real window (offscreen, no tray) and its readers, against the notifications that a
// recording server on a private session bus receives. A printer notifies when its set of
// errors and warnings gains a fault, updates its notification in place when it loses one
// of several, closes it when the last one goes, and says nothing about toner steps or
// state changes within the same faults.
#include "NotificationRecorder.h"
#include "PrinterRowTexts.h"
#include "PrinterTableModel.h"
#include "SessionBus.h"
#include "StatusFileDecoding.h"
#include "TestRoot.h"
#include "ToolFiles.h"
#include "ToolListEntry.h"
#include "ToolTexts.h"
#include "ToolWindow.h"

#include <QDBusConnection>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace {

const QString kQueue = QString::fromUtf8("办公室 Alerts");

// One notification as the test expects it: urgency (1 normal, 2 critical), then body.
QString Shown(int urgency, const char* body)
{
    return QString::number(urgency) + QLatin1Char(' ') + QString::fromUtf8(body);
}

const char* const kJam = "设备内卡纸：请拉出纸张";
const char* const kToner = "碳粉不足：请更换碳粉盒";
const char* const kCover = "前盖已打开：关闭前盖板";

}  // namespace

class TestToolAlerts : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SessionBus> m_bus;
    std::unique_ptr<NotificationRecorder> m_server;

    static stPrinterInfo printerInfo()
    {
        stPrinterInfo info;
        InitToolPrinterInfo(info);
        info.strPrinterName = kQueue;
        info.enType = QStringLiteral("Varnik KL2200");
        info.iConnectType = ConnectionType::Network;
        info.strPort = QStringLiteral("127.0.0.75");
        return info;
    }
    // Writes the step's status file and waits until the table shows it, so that the
    // window has handled it before the next step.
    static bool showStep(ToolWindow& w, const QByteArray& control)
    {
        const QByteArray bytes = ToolFiles::standardStatus(control);
        stPrinterManager expected;
        expected.stInfo = printerInfo();
        if (!StatusFileDecoding::DecodeReply(expected.stInfo, bytes, &expected.stState))
            return false;
        ToolFiles::writeStatusFile(kQueue, bytes);
        const QString state = PrinterRowTexts::StateText(expected.stState, LANGUAGE_CHINESE);
        const QString toner = PrinterRowTexts::TonerText(expected);
        const PrinterTableModel* model = w.Model();
        return QTest::qWaitFor([&] {
            return model->CellText(0, PrinterTableModel::StateColumn) == state
                   && model->CellText(0, PrinterTableModel::TonerColumn) == toner;
        }, 5000);
    }

private slots:
    void initTestCase()
    {
        m_bus = std::make_unique<SessionBus>();
        QVERIFY2(m_bus->isValid(), qPrintable(m_bus->error()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toLocal8Bit());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        m_server = std::make_unique<NotificationRecorder>(m_bus->address());
        QVERIFY2(m_server->isRegistered(), qPrintable(m_server->error()));
    }
    void cleanupTestCase()
    {
        m_server.reset();
        m_bus.reset();
    }

    void alertsFollowTheSetOfFaults_data()
    {
        QTest::addColumn<QList<QByteArray>>("steps");
        QTest::addColumn<QStringList>("notified");  // "<urgency> <body>", in order
        QTest::addColumn<int>("closes");
        QTest::newRow("a jam that persists while toner changes")
            << QList<QByteArray>{"state=ready\ntoner=5000", "state=ready\nerrors=0x11B0\ntoner=5000",
                                 "state=ready\nerrors=0x11B0\ntoner=4900", "state=busy\nerrors=0x11B0\ntoner=4800",
                                 "state=ready\nerrors=0x11B0\ntoner=4700"}
            << QStringList{Shown(2, kJam)} << 0;
        QTest::newRow("a warning while ready, then printing")
            << QList<QByteArray>{"state=ready\ntoner=900", "state=ready\nwarnings=0x110D\ntoner=900",
                                 "state=ready\nwarnings=0x110D\ntoner=800", "state=printing\nwarnings=0x110D\ntoner=700",
                                 "state=ready\nwarnings=0x110D\ntoner=600"}
            << QStringList{Shown(1, kToner)} << 0;
        QTest::newRow("an error that clears")
            << QList<QByteArray>{"state=ready\ntoner=5000", "state=ready\nerrors=0x11B0\ntoner=5000",
                                 "state=ready\ntoner=5000", "state=printing\ntoner=4900"}
            << QStringList{Shown(2, kJam)} << 1;
        QTest::newRow("a fault joins, then leaves, then the last one")
            << QList<QByteArray>{"state=ready\nwarnings=0x110D\ntoner=900",
                                 "state=ready\nerrors=0x11B0\nwarnings=0x110D\ntoner=900",
                                 "state=ready\nwarnings=0x110D\ntoner=800", "state=ready\ntoner=10000"}
            << QStringList{Shown(1, kToner), Shown(2, (QByteArray(kJam) + "\n" + kToner).constData()), Shown(1, kToner)}
            << 1;
        QTest::newRow("one fault replaced by another")
            << QList<QByteArray>{"state=ready\nerrors=0x11B0\ntoner=5000", "state=ready\nerrors=0x1106\ntoner=5000"}
            << QStringList{Shown(2, kJam), Shown(2, kCover)} << 0;
        QTest::newRow("the same fault again after it cleared")
            << QList<QByteArray>{"state=ready\nerrors=0x11B0\ntoner=5000", "state=ready\ntoner=5000",
                                 "state=ready\nerrors=0x11B0\ntoner=5000"}
            << QStringList{Shown(2, kJam), Shown(2, kJam)} << 1;
        QTest::newRow("nothing while all is well")
            << QList<QByteArray>{"state=ready\ntoner=5000", "state=printing\ntoner=4000", "state=busy\ntoner=3000"}
            << QStringList() << 0;
    }
    void alertsFollowTheSetOfFaults()
    {
        QFETCH(QList<QByteArray>, steps);
        QFETCH(QStringList, notified);
        QFETCH(int, closes);
        TestRoot root;
        QVERIFY(root.isValid());
        m_server->clear();
        ToolFiles::writePrinterList({ToolFiles::network(kQueue, QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.75"))});
        ToolWindow w(nullptr, [] { return false; });
        QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 1, 5000);
        for (int i = 0; i < steps.size(); ++i)
            QVERIFY2(showStep(w, steps.at(i)), qPrintable(QStringLiteral("step %1 not shown: ").arg(i) + QString::fromUtf8(steps.at(i))));

        // A barrier: a fault never seen before surely notifies, and after it has arrived
        // every notification of the steps before it has arrived too.
        QVERIFY(showStep(w, "state=ready\nerrors=0x1302\ntoner=100"));
        const QString barrier = Shown(2, "系统错误 1302：重启/联系客服");
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->received().isEmpty() && m_server->received().last().body
                                     == QString::fromUtf8("系统错误 1302：重启/联系客服"), 5000);
        QStringList got;
        for (const RecordedNotification& n : m_server->received()) {
            QCOMPARE(n.summary, kQueue);
            got << QString::number(n.urgency()) + QLatin1Char(' ') + n.body;
        }
        QCOMPARE(got, notified + QStringList{barrier});
        // Each notification after the first replaces the printer's one on screen, unless
        // a close took that one away.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->closed().size(), closes, 5000);
        if (closes == 0) {
            for (int i = 1; i < m_server->received().size(); ++i)
                QCOMPARE(m_server->received().at(i).replacesId, m_server->received().at(i - 1).id);
        }
        for (uint id : m_server->closed()) {
            bool known = false;
            for (const RecordedNotification& n : m_server->received())
                known = known || n.id == id;
            QVERIFY2(known, "a close names a notification the tool never showed");
        }
    }

    // A printer that leaves the list takes its notification with it.
    void aPrinterThatLeavesTheListClosesItsNotification()
    {
        TestRoot root;
        QVERIFY(root.isValid());
        m_server->clear();
        ToolFiles::writePrinterList({ToolFiles::network(kQueue, QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.75"))});
        ToolWindow w(nullptr, [] { return false; });
        QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 1, 5000);
        QVERIFY(showStep(w, "state=ready\nerrors=0x11B0\ntoner=5000"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->received().size(), 1, 5000);
        ToolFiles::writePrinterList({});
        QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 0, 8000);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->closed(), QList<uint>{m_server->received().first().id}, 5000);
    }
};

QTEST_MAIN(TestToolAlerts)
#include "tst_ToolAlerts.moc"
