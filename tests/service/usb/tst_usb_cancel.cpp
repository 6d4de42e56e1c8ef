// CancelPrinterJob against an emulated printer through the real libusb.
#include "UsbPrinterTestbed.h"
#include "UsbTestProcess.h"

#include "LogOptions.h"
#include "TestRoot.h"
#include "UsbPrinterAccess.h"
#include "DebugLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QtTest>

#include <libusb.h>

namespace {

// The serial is that of the one printer added in initTestCase. init and failures poll this URI to
// wait until the service has seen a plug event.
const QString kUri = QStringLiteral("Varnik/KL3310?serial=CAN0001&interface=1");

}  // namespace

class TestUsbCancel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void cancelRequest();
    void kernelDriverDetached();
    void failures_data();
    void failures();

private:
    QString NewLogText();

    UsbPrinterTestbed m_bed;
    TestRoot m_root;
    int m_printer = -1;
    // This is the number of log-file bytes already handed out, so that NewLogText returns only
    // what the latest step added.
    int m_logSeen = 0;
};

// It reads the whole log file, returns the bytes past m_logSeen and then moves m_logSeen to the
// end. Example: a 300-byte log after a 250-byte mark yields the last 50 bytes. When the file
// cannot be opened, it returns empty and keeps the mark.
QString TestUsbCancel::NewLogText()
{
    QFile file(CurrentLogFileName());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray all = file.readAll();
    const QString fresh = QString::fromLocal8Bit(all.mid(m_logSeen));
    m_logSeen = all.size();
    return fresh;
}

void TestUsbCancel::initTestCase()
{
    QVERIFY2(m_bed.isValid(), qPrintable(m_bed.lastError()));
    m_printer = m_bed.addPrinter(0x300E, 0x30A2, QStringLiteral("CAN0001"), SimFamily::Standard);
    QVERIFY2(m_printer >= 0, qPrintable(m_bed.lastError()));
    SetLogLocation(LogOptions::ServiceLocation());
    SetLogEnable(true);
}

void TestUsbCancel::init()
{
    // This is read before the control text is cleared, because clearing it plugs the printer back
    // in. Only a printer that was away needs the wait for the service's device event.
    const bool bWasUnplugged = !m_bed.status(m_printer).bPresent;
    QVERIFY(m_bed.setControlText(m_printer, QByteArray()));
    if (bWasUnplugged)
        QVERIFY(UsbTestProcess::WaitForQueryCode(kUri, 0));
    m_bed.clearRecords(m_printer);
    // This discards log lines from earlier tests and from the wait above, so each test sees only
    // its own.
    NewLogText();
}

void TestUsbCancel::cancelRequest()
{
    QCOMPARE(UsbPrinterAccess::CancelPrinterJob(kUri), 0);  // the printer answers with no data
    QCOMPARE(m_bed.requests(m_printer), QList<QByteArray>{QByteArray::fromHex("a13400000000f903")});
    QCOMPARE(m_bed.cancelCount(m_printer), 1);
    QCOMPARE(m_bed.claimCount(m_printer), 1);
    // The claim goes with the closed handle; no explicit release.
    QCOMPARE(m_bed.releaseCount(m_printer), 0);
    QCOMPARE(m_bed.disconnectCount(m_printer), 0);
    QCOMPARE(m_bed.connectCount(m_printer), 0);
    // With no kernel driver bound there is nothing to detach, so no driver message may appear.
    QVERIFY(!NewLogText().contains(QStringLiteral("Kernel Driver")));
}

void TestUsbCancel::kernelDriverDetached()
{
    QVERIFY(m_bed.setControlText(m_printer, "driver=1\n"));

    QCOMPARE(UsbPrinterAccess::CancelPrinterJob(kUri), 0);
    QCOMPARE(m_bed.disconnectCount(m_printer), 1);
    QCOMPARE(m_bed.cancelCount(m_printer), 1);
    // The interface is handed back and the kernel driver attached again, so that the
    // printer keeps printing through it.
    QCOMPARE(m_bed.releaseCount(m_printer), 1);
    QCOMPARE(m_bed.connectCount(m_printer), 1);
    QVERIFY(m_bed.status(m_printer).bDriverBound);
    const QString log = NewLogText();
    QVERIFY(log.contains(QStringLiteral("Kernel Driver Active")));
    // Order matters: the detach message must follow the message that found the driver active.
    QVERIFY(log.indexOf(QStringLiteral("Kernel Driver Detached!")) > log.indexOf(QStringLiteral("Kernel Driver Active")));
}

void TestUsbCancel::failures_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("expectedCode");
    QTest::addColumn<QString>("expectedLog");
    QTest::addColumn<int>("expectedRequests");

    // The rows cover an unparsable URI, a serial of no device, an unplugged printer, a refused
    // claim and a stalled transfer. Only the stall gets a request through to the printer. Only the
    // first row and the stall leave no log text. The codes -5 and -6 are LIBUSB_ERROR_NOT_FOUND
    // and LIBUSB_ERROR_BUSY.
    QTest::newRow("no model in the uri") << "Varnik/Unknown?serial=CAN0001" << "" << -1 << "" << 0;
    QTest::newRow("other serial") << "Varnik/KL3310?serial=CAN0002" << "" << -5 << "Cannot open device" << 0;
    QTest::newRow("unplugged") << kUri << "present=0" << -5 << "Cannot open device" << 0;
    QTest::newRow("interface busy") << kUri << "claim=busy" << -6 << "Cannot Claim Interface" << 0;
    QTest::newRow("stall") << kUri << "transfer=stall" << int(LIBUSB_ERROR_PIPE) << "" << 1;
}

void TestUsbCancel::failures()
{
    QFETCH(QString, uri);
    QFETCH(QString, control);
    QFETCH(int, expectedCode);
    QFETCH(QString, expectedLog);
    QFETCH(int, expectedRequests);

    QVERIFY(m_bed.setControlText(m_printer, control.toUtf8()));
    // When the control text unplugged the printer, this waits until the service's query finds it
    // gone. It then drops the log lines from that waiting, so the checks below see only the
    // cancel's own log.
    if (!m_bed.status(m_printer).bPresent) {
        QVERIFY(UsbTestProcess::WaitForQueryCode(kUri, int(LIBUSB_ERROR_NOT_FOUND)));
        NewLogText();
    }

    QCOMPARE(UsbPrinterAccess::CancelPrinterJob(uri), expectedCode);
    QCOMPARE(m_bed.requests(m_printer).size(), expectedRequests);
    const QString log = NewLogText();
    // An empty expectation means the cancel must log nothing at all, and on failure the log is
    // printed.
    if (expectedLog.isEmpty())
        QVERIFY2(log.isEmpty(), qPrintable(log));
    else
        QVERIFY2(log.contains(expectedLog), qPrintable(log));
}

VARNIK_USB_TEST_MAIN(TestUsbCancel)
#include "tst_usb_cancel.moc"
