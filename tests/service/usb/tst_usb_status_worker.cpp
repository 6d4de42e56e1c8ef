// The USB link and the status worker's USB path against emulated printers: status file,
// decoded state, refused KZ replies, the cancel and an unplugged printer.
#include "FileContract.h"
#include "UsbPrinterTestbed.h"
#include "UsbTestProcess.h"

#include "LogOptions.h"
#include "PollerFixtures.h"
#include "SharedPrinterList.h"
#include "TestRoot.h"
#include "DebugLog.h"
#include "VarnikPaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QtTest>

#include <libusb.h>

namespace {

// A poller for one USB printer, as the management cycle sets it up.
struct UsbPoller
{
    // The printer's entry goes into the list before Init is handed the list, so the poller always
    // watches entry 0 of its own one-entry list.
    UsbPoller(const QString& queue, const QString& model, const QString& port)
    {
        shared.list << UsbEntry(queue, model, port);
        worker.Init(0, &shared);
    }
    // Goes through StateAt, which copies entry 0's state while holding the list's mutex, so the
    // copy is taken whole instead of field by field from the shared entry.
    stPrinterState state() { return StateAt(shared); }

    // Declared before the worker, so the list is built before and destroyed after the worker that
    // Init gave its address to.
    SharedPrinterList shared;
    FastPoller worker;
};

// A missing or unreadable file reads as an empty array, so the checks that a status file was
// written test for a non-empty result.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}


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
    void cancelThroughTheLink();

private:
    // Reads the whole current log file, so a contains check also matches lines written by earlier
    // passes or earlier test functions of this run.
    QString LogText() const;

    UsbPrinterTestbed m_bed;
    TestRoot m_root;
    // Indices from addPrinter; they stay -1 until initTestCase, and a negative index stops the run
    // there.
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
    // The two printers differ in id, serial and family; the family also picks the reply layout
    // that StatusReply builds.
    m_std = m_bed.addPrinter(0x300E, 0x30A2, QStringLiteral("WSTD0001"), SimFamily::Standard);
    m_kz = m_bed.addPrinter(0x300E, 0x30A1, QStringLiteral("WKZ0001"), SimFamily::KZ);
    QVERIFY2(m_std >= 0 && m_kz >= 0, qPrintable(m_bed.lastError()));
    // No scheduler behind this address: the job checks of a pass find no jobs.
    qputenv("CUPS_SERVER", QFile::encodeName(m_root.root() + QStringLiteral("no-cupsd.sock")));
    // Logging goes to the service location so that LogText, which reads CurrentLogFileName, finds
    // the lines the worker and the links write.
    SetLogLocation(LogOptions::ServiceLocation());
    SetLogEnable(true);
}

void TestUsbStatusWorker::init()
{
    // Runs before each test function: an empty control text gives every printer its default
    // emulated status, and cleared records make requests() list only this test's transfers.
    // Presence is left as it is.
    for (int i = 0; i < m_bed.printerCount(); ++i) {
        QVERIFY(m_bed.setControlText(i, QByteArray()));
        m_bed.clearRecords(i);
    }
}

void TestUsbStatusWorker::standardReplyPublished()
{
    QVERIFY(m_bed.setControlText(m_std, "state=printing\nerrors=0x11B0\nwarnings=0x110D\ntoner=4200\n"));

    // A model text without a KZ name asks with the class request.
    UsbPoller poller(QStringLiteral("Office $(touch x) 'A'"), QStringLiteral("Varnik KL4410"),
                     QStringLiteral("Varnik/KL3310?serial=wstd"));
    // The model text names KL4410, the port KL3310 and only the short serial "wstd". Yet the
    // request reaches the WSTD0001 printer, as the serial number in the state shows.
    QVERIFY(!poller.worker.RunPass());
    // Exactly one request. Its eight setup bytes read type 0xA1, request 0x33, value 0, index 0
    // and length 1024 stored low byte first, the same call the launcher's probe makes.
    QCOMPARE(m_bed.requests(m_std), QList<QByteArray>{QByteArray::fromHex("a133000000000004")});

    // The queue name, with its substitution and quotes, goes into the file path as plain text; the
    // file holds the reply behind the prefix from withReplyPrefix, byte for byte.
    const QString file = FileContract::statusFilePath(QStringLiteral("Office $(touch x) 'A'"));
    QCOMPARE(ReadFile(file), FileContract::withReplyPrefix(m_bed.statusReply(m_std)));
    const stPrinterState state = poller.state();
    QCOMPARE(state.enCurrentStatus, int(PRINTER_STATUS_PRINTING));
    // errors=0x11B0 becomes the one error ERROR_PAPER_JAM_INSIDE, and warnings=0x110D becomes
    // ERROR_TONER_LOW; neither list may hold anything else.
    QCOMPARE(state.listError, QList<enErrorStatus>{ERROR_PAPER_JAM_INSIDE});
    QCOMPARE(state.listWarning, QList<enErrorStatus>{ERROR_TONER_LOW});
    QCOMPARE(state.dwRemainingToner, std::uint64_t(4200));
    QCOMPARE(state.strPrinterSerialNumber, QStringLiteral("WSTD0001"));
}

void TestUsbStatusWorker::kzReplyPublished()
{
    UsbPoller poller(QStringLiteral("Pro"), QStringLiteral("Varnik KL4410 Pro"),
                     QStringLiteral("Varnik/KL4410%20Vaz?serial=WKZ0001"));
    QVERIFY(!poller.worker.RunPass());
    // A KZ model text switches the request: setup type 0xC1 and request 0x01, with the same length
    // of 1024.
    QCOMPARE(m_bed.requests(m_kz), QList<QByteArray>{QByteArray::fromHex("c101020100000004")});
    QCOMPARE(ReadFile(FileContract::statusFilePath(QStringLiteral("Pro"))),
             FileContract::withReplyPrefix(m_bed.statusReply(m_kz)));
    // With the control text left empty by init, even the default KZ reply gives iNumberOfError 1;
    // iFailCount 0 shows the pass counted as a success.
    QCOMPARE(poller.state().iNumberOfError, 1);
    QCOMPARE(poller.state().iFailCount, 0);
}

void TestUsbStatusWorker::failedQueryKeepsFileAndState_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("kz");
    QTest::addColumn<QByteArray>("control");
    QTest::addColumn<int>("expectedCode");
    QTest::addColumn<int>("expectedFailure");
    QTest::addColumn<QString>("expectedLog");

    // expectedCode is the link's return code: -1 for a KZ reply refused for its result, and the
    // libusb error for a failed transfer.
    QTest::newRow("KZ reply with a non-zero result")
        << "Varnik KL4410 Pro" << "Varnik/KL4410%20Vaz?serial=WKZ0001" << true
        << QByteArray("reply=refuse\nstate=busy\n") << -1 << int(LinkFailure::BadReply) << "Check NPA respose failed";
    QTest::newRow("stalled transfer")
        << "Varnik KL4410" << "Varnik/KL3310?serial=WSTD0001" << false
        << QByteArray("transfer=stall\nstate=busy\n") << int(LIBUSB_ERROR_PIPE) << int(LinkFailure::NoReply)
        << "*** error=LIBUSB_ERROR_PIPE";
    QTest::newRow("unplugged during the transfer")
        << "Varnik KL4410" << "Varnik/KL3310?serial=WSTD0001" << false
        << QByteArray("transfer=nodevice\nstate=busy\n") << int(LIBUSB_ERROR_NO_DEVICE) << int(LinkFailure::NoReply)
        << "*** error=LIBUSB_ERROR_NO_DEVICE";
}

void TestUsbStatusWorker::failedQueryKeepsFileAndState()
{
    QFETCH(QString, model);
    QFETCH(QString, port);
    QFETCH(bool, kz);
    QFETCH(QByteArray, control);
    QFETCH(int, expectedCode);
    QFETCH(int, expectedFailure);
    QFETCH(QString, expectedLog);

    // The row tag doubles as the queue name, so each row writes its own status file and its own
    // log lines.
    const QString queue = QString::fromLatin1(QTest::currentDataTag());
    UsbPoller poller(queue, model, port);
    // This first pass still runs on the default status, so it produces the accepted file and state
    // that the failing pass must leave alone.
    QVERIFY(!poller.worker.RunPass());
    const QString file = FileContract::statusFilePath(queue);
    const QByteArray accepted = ReadFile(file);
    QVERIFY(!accepted.isEmpty());
    const stPrinterState before = poller.state();

    QVERIFY(m_bed.setControlText(kz ? m_kz : m_std, control));
    // A separate link, built from the same entry's info, queries once outside the worker to show
    // the failure's code, kind and log line.
    const LinkReply reply = PrinterLink::forPrinter(UsbEntry(queue, model, port).stInfo)->query();
    QCOMPARE(reply.code, expectedCode);
    QCOMPARE(int(reply.failure), expectedFailure);
    QVERIFY(LogText().contains(expectedLog));

    // Through the worker: the file and the state of the last accepted reply stay.
    QVERIFY(!poller.worker.RunPass());
    // For the first row this reads "connect KZ reply with a non-zero result fail, ret = -1".
    QVERIFY(LogText().contains(QStringLiteral("connect %1 fail, ret = %2").arg(queue).arg(expectedCode)));
    QCOMPARE(ReadFile(file), accepted);
    QCOMPARE(poller.state().enCurrentStatus, before.enCurrentStatus);
    QCOMPARE(poller.state().iNumberOfError, before.iNumberOfError);
}

void TestUsbStatusWorker::unpluggedPrinterGoesOffline()
{
    // With no state key the printer stays ready, and 0x1106 becomes ERROR_FRONT_COVER_OPEN.
    QVERIFY(m_bed.setControlText(m_std, "errors=0x1106\n"));

    SharedPrinterList list;
    list.list.append(UsbEntry(QStringLiteral("Desk"), QStringLiteral("Varnik KL4410"),
                              QStringLiteral("Varnik/KL3310?serial=WSTD0001")));
    FastPoller worker;
    worker.Init(0, &list);

    QVERIFY(!worker.RunPass());
    const QString file = FileContract::statusFilePath(QStringLiteral("Desk"));
    QVERIFY(QFile::exists(file));
    QCOMPARE(list.list.at(0).stState.enCurrentStatus, int(PRINTER_STATUS_READY));
    QCOMPARE(list.list.at(0).stState.listError, QList<enErrorStatus>{ERROR_FRONT_COVER_OPEN});

    QVERIFY(m_bed.setPresent(m_std, false));
    // The unplugged printer's pass removes the file, marks it offline and clears its errors and
    // error count, and logs code -5.
    QVERIFY(!worker.RunPass());
    QVERIFY(!QFile::exists(file));
    const stPrinterState& gone = list.list.at(0).stState;
    QCOMPARE(gone.enCurrentStatus, int(PRINTER_STATUS_OFFLINE));
    QVERIFY(gone.listError.isEmpty());
    QCOMPARE(gone.iNumberOfError, 0);
    QVERIFY(LogText().contains(QStringLiteral("connect Desk fail, ret = -5")));

    // Plugged in again: the next pass restores the state and the file.
    QVERIFY(m_bed.setPresent(m_std, true));
    // Restoring presence here also serves the tests that follow, since init never calls
    // setPresent.
    QVERIFY(!worker.RunPass());
    QVERIFY(QFile::exists(file));
    QCOMPARE(list.list.at(0).stState.enCurrentStatus, int(PRINTER_STATUS_READY));
}

void TestUsbStatusWorker::cancelThroughTheLink()
{
    // The class request 0x34 on interface 0; the printer answers with no data.
    const std::unique_ptr<PrinterLink> link = PrinterLink::forPrinter(
        UsbEntry(QStringLiteral("Desk"), QStringLiteral("Varnik KL4410"), QStringLiteral("Varnik/KL3310?serial=WSTD0001"))
            .stInfo);
    QVERIFY(link->sendCancel().ok());
    QCOMPARE(m_bed.requests(m_std).size(), 1);
    QCOMPARE(m_bed.requests(m_std).first().left(2), QByteArray::fromHex("a134"));

    // Presence is restored before the checks run, so a failing check, which leaves the function,
    // still leaves the printer plugged in.
    QVERIFY(m_bed.setPresent(m_std, false));
    const LinkReply gone = link->sendCancel();
    QVERIFY(m_bed.setPresent(m_std, true));
    QCOMPARE(gone.failure, LinkFailure::DeviceGone);
    // A printer missing before any transfer gives DeviceGone, while one lost during a transfer
    // gives NoReply. The schedule treats only DeviceGone as a USB printer gone at once.
    QCOMPARE(gone.code, -5);
}

VARNIK_USB_TEST_MAIN(TestUsbStatusWorker)
#include "tst_usb_status_worker.moc"
