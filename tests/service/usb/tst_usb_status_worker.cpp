// The status worker's USB path against emulated printers: status file, decoded state,
// refused KZ replies and an unplugged printer.
#include "UsbPrinterTestbed.h"
#include "UsbTestProcess.h"

#include "LogOptions.h"
#include "SharedPrinterList.h"
#include "TestRoot.h"
#include "StatusPoller.h"
#include "DebugLog.h"
#include "VarnikPaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QtTest>

#include <libusb.h>

namespace {

// A worker whose sleeps return at once, so that a whole pass runs quickly.
class QuickWorker : public StatusPoller
{
protected:
    void SleepMs(int) override {}
};

stPrinterManager UsbEntry(const QString& queue, const QString& model, const QString& port)
{
    stPrinterManager entry;
    entry.stInfo.strPrinterName = queue;
    entry.stInfo.enType = model;
    entry.stInfo.iConnectType = ConnectionType::Usb;
    entry.stInfo.strPort = port;
    entry.stInfo.strURI = QStringLiteral("usb://") + port;
    entry.bNeedStatus = true;
    return entry;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QByteArray kPrefix(7, '\0');

}  // namespace

class TestUsbStatusWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void standardReplyPublished();
    void kzReplyPublished();
    void failedQueryKeepsFileAndState_data();
    void failedQueryKeepsFileAndState();
    void unpluggedPrinterGoesOffline();

private:
    QString LogText() const;

    UsbPrinterTestbed m_bed;
    TestRoot m_root;
    int m_std = -1;
    int m_kz = -1;
};

QString TestUsbStatusWorker::LogText() const
{
    return QString::fromLocal8Bit(ReadFile(CurrentLogFileName()));
}

void TestUsbStatusWorker::initTestCase()
{
    QVERIFY2(m_bed.isValid(), qPrintable(m_bed.lastError()));
    m_std = m_bed.addPrinter(0x300E, 0x30A2, QStringLiteral("WSTD0001"), SimFamily::Standard);
    m_kz = m_bed.addPrinter(0x300E, 0x30A1, QStringLiteral("WKZ0001"), SimFamily::KZ);
    QVERIFY2(m_std >= 0 && m_kz >= 0, qPrintable(m_bed.lastError()));
    // No scheduler behind this address: the job checks of a pass find no jobs.
    qputenv("CUPS_SERVER", QFile::encodeName(m_root.root() + QStringLiteral("no-cupsd.sock")));
    SetLogLocation(LogOptions::ServiceLocation());
    SetLogEnable(true);
}

void TestUsbStatusWorker::init()
{
    for (int i = 0; i < m_bed.printerCount(); ++i) {
        QVERIFY(m_bed.setControlText(i, QByteArray()));
        m_bed.clearRecords(i);
    }
}

void TestUsbStatusWorker::standardReplyPublished()
{
    QVERIFY(m_bed.setControlText(m_std, "state=printing\nerrors=0x11B0\nwarnings=0x110D\ntoner=4200\n"));

    // A model text without a KZ name asks with the class request.
    QuickWorker worker;
    worker.SetCurrentPrinter(UsbEntry(QStringLiteral("Office $(touch x) 'A'"), QStringLiteral("Varnik KL4410"),
                                      QStringLiteral("Varnik/KL3310?serial=wstd")));
    QCOMPARE(worker.GetPrinterStatusUSB(worker.CurrentPrinter().stInfo.strPort), 0);
    QCOMPARE(m_bed.requests(m_std), QList<QByteArray>{QByteArray::fromHex("a133000000000004")});

    const QString file = VarnikPaths::StatusFile(QStringLiteral("Office $(touch x) 'A'"));
    QCOMPARE(ReadFile(file), kPrefix + m_bed.statusReply(m_std));
    const stPrinterState& state = worker.CurrentPrinter().stState;
    QCOMPARE(state.enCurrentStatus, int(PRINTER_STATUS_PRINTING));
    QCOMPARE(state.listError, QList<enErrorStatus>{ERROR_PAPER_JAM_INSIDE});
    QCOMPARE(state.listWarning, QList<enErrorStatus>{ERROR_TONER_LOW});
    QCOMPARE(state.dwRemainingToner, std::uint64_t(4200));
    QCOMPARE(state.strPrinterSerialNumber, QStringLiteral("WSTD0001"));
}

void TestUsbStatusWorker::kzReplyPublished()
{
    QuickWorker worker;
    worker.SetCurrentPrinter(UsbEntry(QStringLiteral("Pro"), QStringLiteral("Varnik KL4410 Pro"),
                                      QStringLiteral("Varnik/KL4410%20Vaz?serial=WKZ0001")));
    QCOMPARE(worker.GetPrinterStatusUSB(worker.CurrentPrinter().stInfo.strPort), 0);
    QCOMPARE(m_bed.requests(m_kz), QList<QByteArray>{QByteArray::fromHex("c101020100000004")});
    QCOMPARE(ReadFile(VarnikPaths::StatusFile(QStringLiteral("Pro"))),
             kPrefix + m_bed.statusReply(m_kz));
    QCOMPARE(worker.CurrentPrinter().stState.iNumberOfError, 1);
}

void TestUsbStatusWorker::failedQueryKeepsFileAndState_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("kz");
    QTest::addColumn<QByteArray>("control");
    QTest::addColumn<int>("expectedCode");
    QTest::addColumn<QString>("expectedLog");

    QTest::newRow("KZ reply with a non-zero result")
        << "Varnik KL4410 Pro" << "Varnik/KL4410%20Vaz?serial=WKZ0001" << true
        << QByteArray("reply=refuse\nstate=busy\n") << -1 << "Check NPA respose failed";
    QTest::newRow("stalled transfer")
        << "Varnik KL4410" << "Varnik/KL3310?serial=WSTD0001" << false
        << QByteArray("transfer=stall\nstate=busy\n") << int(LIBUSB_ERROR_PIPE) << "*** error=LIBUSB_ERROR_PIPE";
    QTest::newRow("unplugged during the transfer")
        << "Varnik KL4410" << "Varnik/KL3310?serial=WSTD0001" << false
        << QByteArray("transfer=nodevice\nstate=busy\n") << int(LIBUSB_ERROR_NO_DEVICE)
        << "*** error=LIBUSB_ERROR_NO_DEVICE";
}

void TestUsbStatusWorker::failedQueryKeepsFileAndState()
{
    QFETCH(QString, model);
    QFETCH(QString, port);
    QFETCH(bool, kz);
    QFETCH(QByteArray, control);
    QFETCH(int, expectedCode);
    QFETCH(QString, expectedLog);

    const QString queue = QString::fromLatin1(QTest::currentDataTag());
    QuickWorker worker;
    worker.SetCurrentPrinter(UsbEntry(queue, model, port));
    QCOMPARE(worker.GetPrinterStatusUSB(port), 0);
    const QString file = VarnikPaths::StatusFile(queue);
    const QByteArray accepted = ReadFile(file);
    QVERIFY(!accepted.isEmpty());
    const stPrinterState before = worker.CurrentPrinter().stState;

    QVERIFY(m_bed.setControlText(kz ? m_kz : m_std, control));
    QCOMPARE(worker.GetPrinterStatusUSB(port), expectedCode);
    QVERIFY(LogText().contains(expectedLog));
    QCOMPARE(ReadFile(file), accepted);
    QCOMPARE(worker.CurrentPrinter().stState.enCurrentStatus, before.enCurrentStatus);
    QCOMPARE(worker.CurrentPrinter().stState.iNumberOfError, before.iNumberOfError);
}

void TestUsbStatusWorker::unpluggedPrinterGoesOffline()
{
    QVERIFY(m_bed.setControlText(m_std, "errors=0x1106\n"));

    SharedPrinterList list;
    list.list.append(UsbEntry(QStringLiteral("Desk"), QStringLiteral("Varnik KL4410"),
                              QStringLiteral("Varnik/KL3310?serial=WSTD0001")));
    QuickWorker worker;
    worker.Init(0, &list);

    QVERIFY(!worker.RunPass());
    const QString file = VarnikPaths::StatusFile(QStringLiteral("Desk"));
    QVERIFY(QFile::exists(file));
    QCOMPARE(list.list.at(0).stState.enCurrentStatus, int(PRINTER_STATUS_READY));
    QCOMPARE(list.list.at(0).stState.listError, QList<enErrorStatus>{ERROR_FRONT_COVER_OPEN});

    QVERIFY(m_bed.setPresent(m_std, false));
    QVERIFY(!worker.RunPass());
    QVERIFY(!QFile::exists(file));
    const stPrinterState& gone = list.list.at(0).stState;
    QCOMPARE(gone.enCurrentStatus, int(PRINTER_STATUS_OFFLINE));
    QVERIFY(gone.listError.isEmpty());
    QCOMPARE(gone.iNumberOfError, 0);
    QVERIFY(LogText().contains(QStringLiteral("connect Desk fail, ret = -5")));

    // Plugged in again: the next pass restores the state and the file.
    QVERIFY(m_bed.setPresent(m_std, true));
    QVERIFY(!worker.RunPass());
    QVERIFY(QFile::exists(file));
    QCOMPARE(list.list.at(0).stState.enCurrentStatus, int(PRINTER_STATUS_READY));
}

VARNIK_USB_TEST_MAIN(TestUsbStatusWorker)
#include "tst_usb_status_worker.moc"
