// GetUSBStatus against emulated printers driven through the real libusb.
#include "FileContract.h"
#include "UsbPrinterTestbed.h"
#include "UsbTestProcess.h"

#include "LogOptions.h"
#include "UsbPrinterAccess.h"
#include "DebugLog.h"
#include "TestRoot.h"

#include <QCoreApplication>
#include <QFile>
#include <QtTest>

#include <libusb.h>

namespace {

// These are the vendor and product ids given to the emulated printers. One product id belongs to
// the Pro, and both KL3310 share the other.
constexpr quint16 kVid = 0x300E;
constexpr quint16 kPidPro = 0x30A1;
constexpr quint16 kPidStd = 0x30A2;

// %20 is the escaped space in the Pro's model name, and the serial is the whole one given to
// m_pro.
const char* const kProUri = "Varnik/KL4410%20Vaz?serial=PRO0001ABC";

// This holds the outcome of one status query: the return code, the byte count GetUSBStatus
// reported and, on success only, the reply bytes.
struct Query
{
    int code = 0;
    unsigned int transferred = 0;
    QByteArray data;
};

// It sends one control request with index 0 and a length of 1024 through GetUSBStatus.
Query RunQuery(const QString& uri, unsigned char requestType, unsigned char request, unsigned short value)
{
    Query q;
    unsigned char buffer[7 + 1024] = {};
    q.code = UsbPrinterAccess::GetUSBStatus(uri, requestType, request, value, 0, 1024, buffer + FileContract::kReplyPrefix, &q.transferred);
    // Data is kept only on success, so a failed query leaves data empty.
    if (q.code == 0)
        q.data = QByteArray(reinterpret_cast<const char*>(buffer) + 7, int(q.transferred));
    return q;
}

// This is the standard family's request, the same one WaitForQueryCode sends by default.
Query StandardQuery(const QString& uri)
{
    return RunQuery(uri, 0xA1, 0x33, 0);
}

// This is the KZ family's request, used for the Pro, which the testbed emulates as SimFamily::KZ.
Query KZQuery(const QString& uri)
{
    return RunQuery(uri, 0xC1, 0x01, 0x0102);
}

// Index of the testbed printer that libusb lists first among those with product id pid
// (device numbers are handed out from 2 in the order the printers were added).
int FirstListedPrinter(quint16 pid)
{
    // A separate context is created and exited here only to list the bus.
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) < 0)
        return -1;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(ctx, &list);
    int index = -1;
    // The loop stops at the first match, so list order decides which of two printers with one
    // product id is returned. It returns -1 when none matches or the listing fails.
    for (ssize_t i = 0; i < count && index < 0; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(list[i], &descriptor) == 0 && descriptor.idProduct == pid)
            index = libusb_get_device_address(list[i]) - 2;
    }
    // A negative count means no list was allocated. The 1 also unreferences the listed devices.
    if (count >= 0)
        libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return index;
}

}  // namespace

class TestUsbStatusQuery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void standardRequest();
    void kzRequest();
    void serialMatch_data();
    void serialMatch();
    void twoPrintersOfOneModel();
    void uriWithoutSerial();
    void uriWithoutModel();
    void deviceGone();
    void claimRefused();
    void transferFailures_data();
    void transferFailures();
    void kernelDriverDetached();
    void unopenableDeviceIsSkipped();

private:
    UsbPrinterTestbed m_bed;
    TestRoot m_root;
    int m_pro = -1;      // KL4410 Pro, KZ family
    int m_std1 = -1;     // KL3310, two of them
    int m_std2 = -1;
    QString LogText() const;
    QString UriOf(int printer) const;
    // Unplugs the printer and waits until the queries no longer find it.
    bool Unplug(int printer);
};

// This returns the whole log so far, not just the new part. Tests look for a phrase anywhere in it
// or compare it with an earlier copy. It returns empty when the file cannot be opened.
QString TestUsbStatusQuery::LogText() const
{
    QFile file(CurrentLogFileName());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(file.readAll());
}

void TestUsbStatusQuery::initTestCase()
{
    QVERIFY2(m_bed.isValid(), qPrintable(m_bed.lastError()));
    m_pro = m_bed.addPrinter(kVid, kPidPro, QStringLiteral("PRO0001ABC"), SimFamily::KZ);
    m_std1 = m_bed.addPrinter(kVid, kPidStd, QStringLiteral("STD0001XYZ"), SimFamily::Standard);
    m_std2 = m_bed.addPrinter(kVid, kPidStd, QStringLiteral("STD0002XYZ"), SimFamily::Standard);
    QVERIFY2(m_pro >= 0 && m_std1 >= 0 && m_std2 >= 0, qPrintable(m_bed.lastError()));
    SetLogLocation(LogOptions::ServiceLocation());
    SetLogEnable(true);
}

void TestUsbStatusQuery::init()
{
    for (int i = 0; i < m_bed.printerCount(); ++i) {
        // Each printer is reset in turn. One left unplugged by the previous test is waited for
        // with its family's request: the KZ request for the Pro, the standard one for the rest.
        const bool bWasUnplugged = !m_bed.status(i).bPresent;
        QVERIFY(m_bed.setControlText(i, QByteArray()));
        if (bWasUnplugged)
            QVERIFY(UsbTestProcess::WaitForQueryCode(UriOf(i), 0, i == m_pro));
        m_bed.clearRecords(i);
    }
}

QString TestUsbStatusQuery::UriOf(int printer) const
{
    // Only the Pro has its model written with an escaped space; every other printer is a KL3310.
    // Example: m_std2 gives Varnik/KL3310?serial=STD0002XYZ.
    return (printer == m_pro ? QStringLiteral("Varnik/KL4410%20Vaz?serial=") : QStringLiteral("Varnik/KL3310?serial="))
           + m_bed.serial(printer);
}

bool TestUsbStatusQuery::Unplug(int printer)
{
    // If the testbed refuses the unplug, the && short-circuits and no wait is made. Otherwise it
    // returns true only once the query fails with not found, that is, once the service has taken
    // in the removal.
    return m_bed.setPresent(printer, false)
           && UsbTestProcess::WaitForQueryCode(UriOf(printer), int(LIBUSB_ERROR_NOT_FOUND), printer == m_pro);
}

void TestUsbStatusQuery::standardRequest()
{
    // The control text sets what the emulated printer reports. The reply is then compared with the
    // testbed's own reply for that state.
    QVERIFY(m_bed.setControlText(m_std1, "state=printing\nerrors=0x11B0\n"));

    const Query q = StandardQuery(QStringLiteral("Varnik/KL3310?serial=STD0001XYZ"));
    QCOMPARE(q.code, 0);
    QCOMPARE(q.data, m_bed.statusReply(m_std1));
    QVERIFY(q.data.contains("STD0001XYZ"));
    // Exactly one request with these setup bytes reached m_std1, and the interface was claimed and
    // released once each.
    QCOMPARE(m_bed.requests(m_std1), QList<QByteArray>{QByteArray::fromHex("a133000000000004")});
    QCOMPARE(m_bed.claimCount(m_std1), 1);
    QCOMPARE(m_bed.releaseCount(m_std1), 1);
    QVERIFY(m_bed.requests(m_std2).isEmpty());
}

void TestUsbStatusQuery::kzRequest()
{
    const Query q = KZQuery(QString::fromLatin1(kProUri));
    QCOMPARE(q.code, 0);
    QCOMPARE(q.data, m_bed.statusReply(m_pro));
    QVERIFY(q.data.startsWith("VMCS"));
    QCOMPARE(m_bed.requests(m_pro), QList<QByteArray>{QByteArray::fromHex("c101020100000004")});
    QCOMPARE(m_bed.releaseCount(m_pro), 1);
}

void TestUsbStatusQuery::serialMatch_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<int>("expectedCode");
    QTest::addColumn<int>("expectedPrinter");

    // expectedPrinter is a testbed index: 1 and 2 are the KL3310 in the order initTestCase added
    // them, and -1 means no printer may see a request. The rows show that the URI's serial must be
    // a case-insensitive prefix of the device's serial. The code -5 is LIBUSB_ERROR_NOT_FOUND.
    QTest::newRow("whole serial") << "Varnik/KL3310?serial=STD0002XYZ" << 0 << 2;
    QTest::newRow("shorter prefix, other case") << "Varnik/KL3310?serial=std0002" << 0 << 2;
    QTest::newRow("serial after other items") << "Varnik/KL3310?interface=1&serial=STD0001" << 0 << 1;
    // Two KL3310 are on the bus: without a serial number neither is taken.
    QTest::newRow("no serial, two of the model") << "Varnik/KL3310?interface=1" << -5 << -1;
    QTest::newRow("empty serial, two of the model") << "Varnik/KL3310?serial=" << -5 << -1;
    // This serial is one character longer than STD0002XYZ, so it is no prefix of the device's
    // serial and nothing matches.
    QTest::newRow("serial longer than the device's") << "Varnik/KL3310?serial=STD0002XYZ9" << -5 << -1;
    QTest::newRow("serial not a prefix") << "Varnik/KL3310?serial=XYZ" << -5 << -1;
    // PRO0001ABC belongs to the Pro, which the KL3310 model in this URI excludes.
    QTest::newRow("serial of another model") << "Varnik/KL3310?serial=PRO0001ABC" << -5 << -1;
}

void TestUsbStatusQuery::serialMatch()
{
    QFETCH(QString, uri);
    QFETCH(int, expectedCode);
    QFETCH(int, expectedPrinter);

    // Besides the code, this checks that the request went only where expected: the count is 1 for
    // the expected printer and 0 for every other.
    const Query q = StandardQuery(uri);
    QCOMPARE(q.code, expectedCode);
    for (int i = 0; i < m_bed.printerCount(); ++i)
        QCOMPARE(m_bed.requests(i).size(), i == expectedPrinter ? 1 : 0);
    if (expectedPrinter >= 0)
        QCOMPARE(q.data, m_bed.statusReply(expectedPrinter));
}

void TestUsbStatusQuery::twoPrintersOfOneModel()
{
    QVERIFY(m_bed.setControlText(m_std2, "state=busy\n"));

    const Query first = StandardQuery(QStringLiteral("Varnik/KL3310?serial=STD0001XYZ"));
    const Query second = StandardQuery(QStringLiteral("Varnik/KL3310?serial=STD0002XYZ"));
    QCOMPARE(first.code, 0);
    QCOMPARE(second.code, 0);
    QCOMPARE(first.data, m_bed.statusReply(m_std1));
    QCOMPARE(second.data, m_bed.statusReply(m_std2));
    // The busy state makes m_std2's reply differ from m_std1's. A query that reached the wrong
    // printer would therefore fail here.
    QVERIFY(first.data != second.data);
    QCOMPARE(m_bed.requests(m_std1).size(), 1);
    QCOMPARE(m_bed.requests(m_std2).size(), 1);
}

void TestUsbStatusQuery::uriWithoutSerial()
{
    // The one KL4410 Pro on the bus is the printer that a URI without a serial names.
    const Query pro = KZQuery(QStringLiteral("Varnik/KL4410%20Vaz?interface=1"));
    QCOMPARE(pro.code, 0);
    QCOMPARE(pro.data, m_bed.statusReply(m_pro));

    // Of two KL3310 neither is taken, and the log says why.
    QCOMPARE(StandardQuery(QStringLiteral("Varnik/KL3310?interface=1")).code, int(LIBUSB_ERROR_NOT_FOUND));
    // When it refuses, the log names how many candidates of the model it found.
    QVERIFY(LogText().contains(QStringLiteral("2 devices of the model and no serial number in the URI")));
    QVERIFY(m_bed.requests(m_std1).isEmpty());
    QVERIFY(m_bed.requests(m_std2).isEmpty());

    // With one of them unplugged, the other is the only one of its model.
    QVERIFY(Unplug(m_std1));
    QCOMPARE(StandardQuery(QStringLiteral("Varnik/KL3310?serial=")).code, 0);
    QCOMPARE(m_bed.requests(m_std2).size(), 1);
}

void TestUsbStatusQuery::uriWithoutModel()
{
    const QString logBefore = LogText();
    // It is preset to 99 so the check below shows that a refused URI still resets the count to 0.
    unsigned int transferred = 99;
    unsigned char buffer[1024] = {};
    // The first URI has no query part, the second another vendor, and the third no vendor and
    // lower case. All three end with -1 before any printer is claimed or asked.
    QCOMPARE(UsbPrinterAccess::GetUSBStatus(QStringLiteral("Varnik/KL3310"), 0xA1, 0x33, 0, 0, 1024, buffer,
                                            &transferred),
             -1);
    QCOMPARE(UsbPrinterAccess::GetUSBStatus(QStringLiteral("Other/Model?serial=STD0001XYZ"), 0xA1, 0x33, 0, 0,
                                            1024, buffer, &transferred),
             -1);
    QCOMPARE(UsbPrinterAccess::CancelPrinterJob(QStringLiteral("kl3310?serial=STD0001XYZ")), -1);
    QCOMPARE(transferred, 0u);
    for (int i = 0; i < m_bed.printerCount(); ++i) {
        QVERIFY(m_bed.requests(i).isEmpty());
        QCOMPARE(m_bed.claimCount(i), 0);
    }
    // The log is byte for byte unchanged: refusing these URIs writes nothing.
    QCOMPARE(LogText(), logBefore);
}

void TestUsbStatusQuery::deviceGone()
{
    QVERIFY(Unplug(m_std2));
    const Query gone = StandardQuery(QStringLiteral("Varnik/KL3310?serial=STD0002XYZ"));
    QCOMPARE(gone.code, int(LIBUSB_ERROR_NOT_FOUND));
    QVERIFY(m_bed.requests(m_std2).isEmpty());
    QVERIFY(m_bed.requests(m_std1).isEmpty());
    // The not-found failure is logged with its libusb error name.
    QVERIFY(LogText().contains(QStringLiteral("*** error=LIBUSB_ERROR_NOT_FOUND")));

    // Plugged in again, the same query finds it once its device event is in.
    QVERIFY(m_bed.setPresent(m_std2, true));
    // This polls because the service learns of the plug-in from a device event that arrives after
    // setPresent.
    QVERIFY(UsbTestProcess::WaitForQueryCode(UriOf(m_std2), 0));
    QCOMPARE(m_bed.requests(m_std2).last(), QByteArray::fromHex("a133000000000004"));
}

void TestUsbStatusQuery::claimRefused()
{
    QVERIFY(m_bed.setControlText(m_std1, "claim=busy\n"));

    // -6 is LIBUSB_ERROR_BUSY. A refused claim means no transfer is tried.
    QCOMPARE(StandardQuery(QStringLiteral("Varnik/KL3310?serial=STD0001")).code, -6);
    QVERIFY(m_bed.requests(m_std1).isEmpty());
    QVERIFY(LogText().contains(QStringLiteral("*** error=LIBUSB_ERROR_BUSY")));
}

void TestUsbStatusQuery::transferFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("expectedCode");

    QTest::newRow("stall") << "transfer=stall" << int(LIBUSB_ERROR_PIPE);
    QTest::newRow("unplugged during the transfer") << "transfer=nodevice" << int(LIBUSB_ERROR_NO_DEVICE);
}

void TestUsbStatusQuery::transferFailures()
{
    QFETCH(QString, fault);
    QFETCH(int, expectedCode);

    QVERIFY(m_bed.setControlText(m_std1, fault.toUtf8()));

    // Starting from a non-zero value shows that a failed transfer resets the count to 0.
    unsigned int transferred = 12345;
    unsigned char buffer[1024] = {};
    const int code = UsbPrinterAccess::GetUSBStatus(QStringLiteral("Varnik/KL3310?serial=STD0001XYZ"), 0xA1,
                                                    0x33, 0, 0, 1024, buffer, &transferred);
    QCOMPARE(code, expectedCode);
    QCOMPARE(transferred, 0u);
    QCOMPARE(m_bed.requests(m_std1).size(), 1);
    // The interface is released even though the transfer failed.
    QCOMPARE(m_bed.releaseCount(m_std1), 1);
    // The expected text comes from the returned code, e.g. LIBUSB_ERROR_PIPE for the stall row.
    QVERIFY(LogText().contains(QStringLiteral("*** error=%1").arg(QLatin1String(libusb_error_name(code)))));
}

void TestUsbStatusQuery::kernelDriverDetached()
{
    QVERIFY(m_bed.setControlText(m_std1, "driver=1\n"));

    QCOMPARE(StandardQuery(QStringLiteral("Varnik/KL3310?serial=STD0001XYZ")).code, 0);
    QCOMPARE(m_bed.disconnectCount(m_std1), 1);
    QCOMPARE(m_bed.claimCount(m_std1), 1);
    QCOMPARE(m_bed.releaseCount(m_std1), 1);
    // Attached again afterwards: printing through the kernel driver keeps working, and
    // the next query detaches it again.
    QCOMPARE(m_bed.connectCount(m_std1), 1);
    QVERIFY(m_bed.status(m_std1).bDriverBound);
    QCOMPARE(StandardQuery(QStringLiteral("Varnik/KL3310?serial=STD0001XYZ")).code, 0);
    QCOMPARE(m_bed.disconnectCount(m_std1), 2);
    QCOMPARE(m_bed.connectCount(m_std1), 2);

    // A query that fails after the detach attaches the driver again as well.
    QVERIFY(m_bed.setControlText(m_std1, "driver=1\ntransfer=stall\n"));
    QCOMPARE(StandardQuery(QStringLiteral("Varnik/KL3310?serial=STD0001XYZ")).code, int(LIBUSB_ERROR_PIPE));
    QVERIFY(m_bed.status(m_std1).bDriverBound);

    // Without a bound driver nothing is detached or attached.
    QVERIFY(m_bed.setControlText(m_std2, QByteArray()));
    // With no driver=1 in its control text, m_std2 has no kernel driver bound.
    QCOMPARE(StandardQuery(QStringLiteral("Varnik/KL3310?serial=STD0002XYZ")).code, 0);
    QCOMPARE(m_bed.disconnectCount(m_std2), 0);
    QCOMPARE(m_bed.connectCount(m_std2), 0);
}

void TestUsbStatusQuery::unopenableDeviceIsSkipped()
{
    // The KL3310 listed first cannot be opened: the search goes on with the next device
    // instead of trying the same one again.
    const int first = FirstListedPrinter(kPidStd);
    QVERIFY(first == m_std1 || first == m_std2);
    const int other = first == m_std1 ? m_std2 : m_std1;
    // The printer is queried once while it can still be opened, so the service knows it. Its
    // records are then cleared so that only later requests count.
    QCOMPARE(StandardQuery(UriOf(first)).code, 0);
    m_bed.clearRecords(first);
    // From here on, opening this printer fails in the testbed.
    QVERIFY(m_bed.makeUnopenable(first));

    const Query q = StandardQuery(QStringLiteral("Varnik/KL3310?serial=") + m_bed.serial(other));
    QCOMPARE(q.code, 0);
    QCOMPARE(m_bed.requests(other).size(), 1);

    // Asking for the unopenable one, known since it answered before, fails on its
    // open; the other printer is not asked.
    const Query failed = StandardQuery(QStringLiteral("Varnik/KL3310?serial=") + m_bed.serial(first));
    // The open failure comes back as LIBUSB_ERROR_NO_DEVICE. The search does not fall back to the
    // other KL3310, whose request count stays 1.
    QCOMPARE(failed.code, int(LIBUSB_ERROR_NO_DEVICE));
    QCOMPARE(m_bed.requests(other).size(), 1);
}

VARNIK_USB_TEST_MAIN(TestUsbStatusQuery)
#include "tst_usb_status_query.moc"
