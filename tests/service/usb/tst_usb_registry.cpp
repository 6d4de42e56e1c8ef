// The service's one USB context against emulated printers through the real libusb:
// printers plugged in and out while it runs, the kernel driver of a watched printer
// detached once, sessions on different printers side by side, and the context's end.
#include "UsbPrinterTestbed.h"
#include "UsbTestProcess.h"

#include "DebugLog.h"
#include "LogOptions.h"
#include "PollerFixtures.h"
#include "SharedPrinterList.h"
#include "PrinterLink.h"
#include "PrinterRecords.h"
#include "TestRoot.h"
#include "UsbDeviceRegistry.h"
#include "UsbPrinterAccess.h"
#include "UsbPrinterWatch.h"
#include "WaitFor.h"

#include <QCoreApplication>
#include <QtTest>

#include <libusb.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr quint16 kVid = 0x300E;
constexpr quint16 kPidStd = 0x30A2;
constexpr int kPollingStretch = 40;  // queries of a watched printer, as a worker makes them
constexpr int kEventDeadlineMs = 10000;

QString UriOf(const QString& serial)
{
    return QStringLiteral("Varnik/KL3310?serial=") + serial;
}

int Query(const QString& uri)
{
    unsigned char buffer[1024] = {};
    unsigned int transferred = 0;
    return UsbPrinterAccess::GetUSBStatus(uri, 0xA1, 0x33, 0, 0, sizeof buffer, buffer, &transferred);
}

// A status query through a registry of the test's own instead of the process's one.
int QueryWith(UsbDeviceRegistry& registry, const QString& uri, QByteArray* reply = nullptr)
{
    UsbDeviceRegistry::Session session;
    const int code = registry.open(uri, session, false);
    if (code != 0)
        return code;
    unsigned char buffer[1024] = {};
    const int ret = libusb_control_transfer(session.handle(), 0xA1, 0x33, 0, 0, buffer, sizeof buffer,
                                            UsbPrinterAccess::kTimeoutMs);
    if (ret < 0)
        return ret;
    if (reply != nullptr)
        *reply = QByteArray(reinterpret_cast<const char*>(buffer), ret);
    return 0;
}

}  // namespace

class TestUsbRegistry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void printerPluggedInAndOut();
    void rescanWhereNoHotplug();
    void driverDetachedOnceWhileWatched();
    void driverBoundAgainIsDetachedAgain();
    void lastWatchAttachesTheDriver();
    void unpluggedWhileWatched();
    void linkWatchesItsPrinter();
    void printerLeavesTheWorkersList();
    void shutdownAttachesWhatIsDetached();
    void silentPrinterHoldsBackNoOther();
    void twoContextsOnOnePrinter();

private:
    UsbPrinterTestbed m_bed;
    TestRoot m_root;
    int m_first = -1;
    int m_second = -1;
    int m_silent = -1;
};

void TestUsbRegistry::initTestCase()
{
    QVERIFY2(m_bed.isValid(), qPrintable(m_bed.lastError()));
    m_first = m_bed.addPrinter(kVid, kPidStd, QStringLiteral("REG0001"), SimFamily::Standard);
    m_second = m_bed.addPrinter(kVid, kPidStd, QStringLiteral("REG0002"), SimFamily::Standard);
    m_silent = m_bed.addPrinter(kVid, kPidStd, QStringLiteral("REG0003"), SimFamily::Standard);
    QVERIFY2(m_first >= 0 && m_second >= 0 && m_silent >= 0, qPrintable(m_bed.lastError()));
    SetLogLocation(LogOptions::ServiceLocation());
    SetLogEnable(true);
}

void TestUsbRegistry::init()
{
    for (int i = 0; i < m_bed.printerCount(); ++i) {
        const bool bWasUnplugged = !m_bed.status(i).bPresent;
        QVERIFY(m_bed.setControlText(i, QByteArray()));
        if (bWasUnplugged)
            QVERIFY(UsbTestProcess::WaitForQueryCode(UriOf(m_bed.serial(i)), 0));
        m_bed.clearRecords(i);
    }
}

void TestUsbRegistry::printerPluggedInAndOut()
{
    // The service is running: its context knows the printers on the bus.
    QCOMPARE(Query(UriOf(QStringLiteral("REG0001"))), 0);
    const QString uri = UriOf(QStringLiteral("HOT0001"));
    QCOMPARE(Query(uri), int(LIBUSB_ERROR_NOT_FOUND));

    // A printer plugged in is found by the next query.
    const int hot = m_bed.addPrinter(kVid, kPidStd, QStringLiteral("HOT0001"), SimFamily::Standard);
    QVERIFY2(hot >= 0, qPrintable(m_bed.lastError()));
    QVERIFY(m_bed.setControlText(hot, "state=printing\n"));
    QCOMPARE(Query(uri), 0);
    QCOMPARE(m_bed.requests(hot).size(), 1);

    // Unplugged: the next query does not find it, and asks nothing.
    QVERIFY(m_bed.setPresent(hot, false));
    QCOMPARE(Query(uri), int(LIBUSB_ERROR_NOT_FOUND));
    QCOMPARE(m_bed.requests(hot).size(), 1);

    // Plugged in again: the next query finds it.
    QVERIFY(m_bed.setPresent(hot, true));
    QCOMPARE(Query(uri), 0);
    QCOMPARE(m_bed.requests(hot).size(), 2);
    QVERIFY(m_bed.setPresent(hot, false));
}

void TestUsbRegistry::rescanWhereNoHotplug()
{
    UsbDeviceRegistry registry(UsbDeviceRegistry::HotplugMode::Rescan);
    QVERIFY(!registry.usesHotplug());
    const QString uri = UriOf(m_bed.serial(m_second));
    QCOMPARE(QueryWith(registry, uri), 0);

    // A failed lookup lists the bus again, at most every few seconds: the printer is
    // missed while it is away and found again once it is back.
    QVERIFY(m_bed.setPresent(m_second, false));
    int last = 0;
    QVERIFY2(waitFor([&] { return (last = QueryWith(registry, uri)) == int(LIBUSB_ERROR_NOT_FOUND); }, kEventDeadlineMs),
             qPrintable(QStringLiteral("unplugged, the query still ends with %1").arg(last)));
    QVERIFY(m_bed.setPresent(m_second, true));
    QVERIFY2(waitFor([&] { return (last = QueryWith(registry, uri)) == 0; }, kEventDeadlineMs),
             qPrintable(QStringLiteral("plugged in again, the query still ends with %1").arg(last)));
    registry.shutdown();
}

void TestUsbRegistry::driverDetachedOnceWhileWatched()
{
    const QString uri = UriOf(m_bed.serial(m_first));
    QVERIFY(m_bed.setControlText(m_first, "driver=1\n"));
    {
        UsbPrinterWatch watch(QStringLiteral("usb://") + uri);
        for (int i = 0; i < kPollingStretch; ++i)
            QCOMPARE(Query(uri), 0);
        QVERIFY(UsbPrinterAccess::CancelPrinterJob(uri) >= 0);
        QCOMPARE(m_bed.requests(m_first).size(), kPollingStretch + 1);
        // Detached once for the whole stretch; each query still claims and releases, so
        // that the print backend can take the printer between them.
        QCOMPARE(m_bed.disconnectCount(m_first), 1);
        QCOMPARE(m_bed.connectCount(m_first), 0);
        QCOMPARE(m_bed.claimCount(m_first), kPollingStretch + 1);
        QCOMPARE(m_bed.releaseCount(m_first), kPollingStretch);
        QVERIFY(!m_bed.status(m_first).bDriverBound);
    }
    // The watch ends (the printer left the service's list): attached again, once.
    QCOMPARE(m_bed.connectCount(m_first), 1);
    QVERIFY(m_bed.status(m_first).bDriverBound);

    // An unwatched printer gets its driver back after every query, as before.
    QCOMPARE(Query(uri), 0);
    QCOMPARE(m_bed.disconnectCount(m_first), 2);
    QCOMPARE(m_bed.connectCount(m_first), 2);
    QVERIFY(m_bed.status(m_first).bDriverBound);
}

void TestUsbRegistry::driverBoundAgainIsDetachedAgain()
{
    // A print backend that attached the driver after its job: the next query detaches it
    // again instead of failing on the claim.
    const QString uri = UriOf(m_bed.serial(m_first));
    QVERIFY(m_bed.setControlText(m_first, "driver=1\n"));
    {
        UsbPrinterWatch watch(uri);
        QCOMPARE(Query(uri), 0);
        QVERIFY(m_bed.setControlText(m_first, "driver=1\n"));
        QCOMPARE(Query(uri), 0);
        QCOMPARE(Query(uri), 0);
        QCOMPARE(m_bed.disconnectCount(m_first), 2);
        QCOMPARE(m_bed.connectCount(m_first), 0);
    }
    QCOMPARE(m_bed.connectCount(m_first), 1);
}

void TestUsbRegistry::lastWatchAttachesTheDriver()
{
    // Two queues on one printer: the driver comes back when the second lets it go.
    const QString uri = UriOf(m_bed.serial(m_second));
    QVERIFY(m_bed.setControlText(m_second, "driver=1\n"));
    auto first = std::make_unique<UsbPrinterWatch>(uri);
    {
        UsbPrinterWatch second(uri);
        QCOMPARE(Query(uri), 0);
        QCOMPARE(Query(uri), 0);
        first.reset();
        QCOMPARE(m_bed.connectCount(m_second), 0);
        QCOMPARE(Query(uri), 0);
    }
    QCOMPARE(m_bed.disconnectCount(m_second), 1);
    QCOMPARE(m_bed.connectCount(m_second), 1);
}

void TestUsbRegistry::unpluggedWhileWatched()
{
    const QString uri = UriOf(m_bed.serial(m_second));
    QVERIFY(m_bed.setControlText(m_second, "driver=1\n"));
    {
        UsbPrinterWatch watch(uri);
        QCOMPARE(Query(uri), 0);
        QVERIFY(m_bed.setPresent(m_second, false));
        QCOMPARE(Query(uri), int(LIBUSB_ERROR_NOT_FOUND));
    }
    // Nothing to attach on a printer that is gone.
    QCOMPARE(m_bed.disconnectCount(m_second), 1);
    QCOMPARE(m_bed.connectCount(m_second), 0);
}

void TestUsbRegistry::shutdownAttachesWhatIsDetached()
{
    const QString uri = UriOf(m_bed.serial(m_first));
    QVERIFY(m_bed.setControlText(m_first, "driver=1\n"));
    UsbDeviceRegistry registry;
    UsbPrinterWatch watch(registry, uri);
    QCOMPARE(QueryWith(registry, uri), 0);
    QCOMPARE(QueryWith(registry, uri), 0);
    QCOMPARE(m_bed.disconnectCount(m_first), 1);
    QCOMPARE(m_bed.connectCount(m_first), 0);

    // The service stops while it still watches the printer.
    registry.shutdown();
    QCOMPARE(m_bed.connectCount(m_first), 1);
    QVERIFY(m_bed.status(m_first).bDriverBound);
    QCOMPARE(QueryWith(registry, uri), -2);
}

void TestUsbRegistry::silentPrinterHoldsBackNoOther()
{
    QVERIFY(m_bed.setControlText(m_silent, "transfer=silent\n"));
    const QString silentUri = UriOf(m_bed.serial(m_silent));
    const QList<int> answering{m_first, m_second};

    // Every event gets the next number of one counter, so that the test reads what
    // happened during each unanswered query from the order alone.
    std::atomic<int> sequence{0};
    std::atomic<bool> bSilentDone{false};
    std::mutex mutex;
    std::vector<std::pair<int, int>> silentQueries;  // (started, ended)
    std::vector<std::vector<int>> answered(2);       // numbers of answered queries per printer
    std::vector<int> silentCodes;
    std::vector<int> failures;

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 2; ++i) {
            const int started = ++sequence;
            const int code = Query(silentUri);
            const int ended = ++sequence;
            std::lock_guard<std::mutex> lock(mutex);
            silentQueries.emplace_back(started, ended);
            silentCodes.push_back(code);
        }
        bSilentDone = true;
    });
    for (int p = 0; p < 2; ++p) {
        threads.emplace_back([&, p] {
            const QString uri = UriOf(m_bed.serial(answering.at(p)));
            while (!bSilentDone) {
                const int code = Query(uri);
                const int done = ++sequence;
                std::lock_guard<std::mutex> lock(mutex);
                if (code == 0)
                    answered[p].push_back(done);
                else
                    failures.push_back(code);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    QCOMPARE(silentCodes, (std::vector<int>{int(LIBUSB_ERROR_TIMEOUT), int(LIBUSB_ERROR_TIMEOUT)}));
    QVERIFY2(failures.empty(), qPrintable(QStringLiteral("first failure: %1").arg(failures.empty() ? 0 : failures.front())));
    for (const auto& query : silentQueries) {
        for (int p = 0; p < 2; ++p) {
            const auto inside = std::count_if(answered[p].begin(), answered[p].end(), [&](int n) {
                return n > query.first && n < query.second;
            });
            QVERIFY2(inside >= 2, qPrintable(QStringLiteral("printer %1 answered %2 times while the silent one "
                                                            "waited")
                                                 .arg(p)
                                                 .arg(inside)));
        }
    }
}

void TestUsbRegistry::twoContextsOnOnePrinter()
{
    // Two programs (here: two contexts) query one printer at the same moment; each gets
    // the answers to its own requests.
    QVERIFY(m_bed.setControlText(m_first, "state=busy\n"));
    const QByteArray expected = m_bed.statusReply(m_first);
    const QString uri = UriOf(m_bed.serial(m_first));
    UsbDeviceRegistry registries[2];
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (auto& registry : registries) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                QByteArray reply;
                if (QueryWith(registry, uri, &reply) != 0 || reply != expected)
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(m_bed.requests(m_first).size(), 100);
}

void TestUsbRegistry::linkWatchesItsPrinter()
{
    // A worker's USB link watches its printer while it lives: over a stretch of polling
    // the driver is detached once, and attached again when the link goes (the printer
    // left the list, or its worker stopped).
    QVERIFY(m_bed.setControlText(m_second, "driver=1\n"));
    stPrinterInfo info;
    initStPrinterInfo(info);
    info.strPrinterName = QStringLiteral("Desk");
    info.enType = QStringLiteral("Varnik KL4410");
    info.iConnectType = ConnectionType::Usb;
    info.strPort = UriOf(m_bed.serial(m_second));
    info.strURI = QStringLiteral("usb://") + info.strPort;
    {
        const std::unique_ptr<PrinterLink> link = PrinterLink::forPrinter(info);
        for (int i = 0; i < kPollingStretch; ++i)
            QVERIFY(link->query().ok());
        QVERIFY(link->sendCancel().ok());
        QCOMPARE(m_bed.requests(m_second).size(), kPollingStretch + 1);
        QCOMPARE(m_bed.disconnectCount(m_second), 1);
        QCOMPARE(m_bed.connectCount(m_second), 0);
    }
    QCOMPARE(m_bed.connectCount(m_second), 1);
    QVERIFY(m_bed.status(m_second).bDriverBound);
}

void TestUsbRegistry::printerLeavesTheWorkersList()
{
    // A status worker polls a printer with a bound driver: detached once; when the queue
    // leaves the list the worker lets the printer go and the driver is attached again.
    QVERIFY(m_bed.setControlText(m_first, "driver=1\n"));
    SharedPrinterList shared;
    shared.list << UsbEntry(QStringLiteral("Desk"), QStringLiteral("Varnik KL4410"), UriOf(m_bed.serial(m_first)));
    FastPoller worker;
    worker.Init(0, &shared);
    QVERIFY2(waitFor(
                 [&] {
                     worker.RunPass();
                     return m_bed.requests(m_first).size() >= 5;
                 },
                 kEventDeadlineMs),
             qPrintable(QStringLiteral("the printer saw %1 requests").arg(m_bed.requests(m_first).size())));
    QCOMPARE(m_bed.disconnectCount(m_first), 1);
    QCOMPARE(m_bed.connectCount(m_first), 0);

    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.list.clear();
    }
    worker.RunPass();
    QCOMPARE(m_bed.connectCount(m_first), 1);
    QVERIFY(m_bed.status(m_first).bDriverBound);
}

VARNIK_USB_TEST_MAIN(TestUsbRegistry)
#include "tst_usb_registry.moc"
