// The network links' status query and cancel against simulated printers on loopback
// addresses of its own, and the worker's handling of their replies and of silent printers.
#include "FileContract.h"
#include "PollerFixtures.h"
#include "PrinterAddresses.h"
#include "PrinterSimulator.h"
#include "TestRoot.h"
#include "UdpPrinterSocket.h"
#include "VarnikPaths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

const QString kStd = PrinterAddresses::at(1, 2);
const QString kKz = PrinterAddresses::at(1, 3);
const QString kNobody = PrinterAddresses::at(1, 9);  // nothing listens there
// A label longer than 63 bytes cannot be put into a DNS query: the resolver fails
// before anything is sent.
const QString kUnresolvable = QString(70, QLatin1Char('x')) + QStringLiteral(".invalid");

stPrinterManager NetPrinter(const QString& name, const QString& address, const QString& model)
{
    return NetworkEntry(name, address, model, PRINTER_STATUS_BUSY);
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A UDP socket bound to address:port for the test's own fake printers.
int BoundSocket(const QString& address, quint16 port)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address.toLatin1().constData(), &local.sin_addr);
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(s);
        return -1;
    }
    return s;
}

}  // namespace

Q_DECLARE_METATYPE(LinkFailure)

class TestNetworkQuery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void standardReply();
    void kzReply();
    void failedQueries_data();
    void failedQueries();
    void replyFromAnotherAddressIgnored();
    void silentPrinterGoesOffline();
    void cancelDatagram();

private:
    TestRoot* m_root = nullptr;
    PrinterSimulator m_sim;
};

void TestNetworkQuery::initTestCase()
{
    m_root = new TestRoot;
    QVERIFY(m_root->isValid());
    // No private cupsd here: the scheduler is unreachable, so no queue counts as printing.
    qputenv("CUPS_SERVER", (m_root->root() + QStringLiteral("no-cupsd.sock")).toLocal8Bit());
    QVERIFY2(m_sim.start(m_root->root() + QStringLiteral("sim"), {{kStd, "std"}, {kKz, "kz"}}),
             qPrintable(m_sim.lastError()));
}

void TestNetworkQuery::cleanupTestCase()
{
    m_sim.stop();
    delete m_root;
}

void TestNetworkQuery::init()
{
    QVERIFY(m_sim.setState(kStd, {}));
    QVERIFY(m_sim.setState(kKz, {}));
    QFile::remove(FileContract::statusFilePath(QStringLiteral("Std")));
    QFile::remove(FileContract::statusFilePath(QStringLiteral("Kz")));
}

void TestNetworkQuery::standardReply()
{
    QVERIFY(m_sim.setState(kStd, {{"state", "busy"}, {"errors", "0x11B0,0x1106"}, {"warnings", "0x110D"},
                                  {"toner", "4200"}, {"serial", "SN-STD-1"}}));
    SharedPrinterList shared;
    shared.list << NetPrinter("Std", kStd, "Varnik KL2200");
    FastPoller worker;
    worker.Init(0, &shared);
    QVERIFY(!worker.RunPass());

    const stPrinterState state = StateAt(shared);
    QCOMPARE(state.iFailCount, 0);
    QCOMPARE(state.enCurrentStatus, int(PRINTER_STATUS_BUSY));
    QCOMPARE(state.listError, (QList<enErrorStatus>{ERROR_PAPER_JAM_INSIDE, ERROR_FRONT_COVER_OPEN}));
    QCOMPARE(state.listWarning, QList<enErrorStatus>{ERROR_TONER_LOW});
    QCOMPARE(state.dwRemainingToner, quint64(4200));
    QCOMPARE(state.strPrinterSerialNumber, QStringLiteral("SN-STD-1"));

    // The status file holds the datagram as received: no prefix.
    const QByteArray file = ReadFile(FileContract::statusFilePath(QStringLiteral("Std")));
    QVERIFY(file.size() >= 8);
    QVERIFY(!file.startsWith(FileContract::withReplyPrefix(QByteArray())));
    QVERIFY(file.contains("SN-STD-1"));
}

void TestNetworkQuery::kzReply()
{
    QVERIFY(m_sim.setState(kKz, {{"state", "busy"}, {"errors", "0x11B0"}, {"toner", "60"}}));
    SharedPrinterList shared;
    shared.list << NetPrinter("Kz", kKz, "Varnik KL3310");
    FastPoller worker;
    worker.Init(0, &shared);
    QVERIFY(!worker.RunPass());

    // The worker reads the reply as the desktop does: the codes that the journal names.
    const stPrinterState state = StateAt(shared);
    QCOMPARE(state.iFailCount, 0);
    QCOMPARE(state.enCurrentStatus, int(PRINTER_STATUS_BUSY));
    QCOMPARE(state.iNumberOfError, 1);
    QCOMPARE(state.iNumberOfWarning, 1);
    QCOMPARE(state.listError, QList<enErrorStatus>{ERROR_PAPER_JAM_INSIDE});
    QCOMPARE(state.dwRemainingToner, quint64(60));

    // Seven zero bytes, then the NPA reply frame.
    const QByteArray file = ReadFile(FileContract::statusFilePath(QStringLiteral("Kz")));
    QCOMPARE(file.left(FileContract::kReplyPrefix + 4), FileContract::withReplyPrefix("VMCS"));
}

void TestNetworkQuery::failedQueries_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("kz");
    QTest::addColumn<QString>("control");  // key=value for the simulated printer
    QTest::addColumn<int>("code");
    QTest::addColumn<LinkFailure>("failure");

    const auto bad = LinkFailure::BadAddress;
    const auto none = LinkFailure::NoReply;
    QTest::newRow("empty address") << QString() << false << QString() << -1 << bad;
    QTest::newRow("empty address, KZ") << QString() << true << QString() << -1 << bad;
    QTest::newRow("unresolvable host name") << kUnresolvable << false << QString() << -1 << bad;
    QTest::newRow("unresolvable host name, KZ") << kUnresolvable << true << QString() << -1 << bad;
    QTest::newRow("any-address is refused") << QStringLiteral("0.0.0.0") << false << QString() << -1 << bad;
    QTest::newRow("silent printer") << kStd << false << QStringLiteral("silent=1") << -5 << none;
    QTest::newRow("7-byte reply") << kStd << false << QStringLiteral("reply=short") << -5 << none;
    QTest::newRow("7-byte reply, KZ") << kKz << true << QStringLiteral("reply=short") << -5 << none;
    QTest::newRow("refused NPA reply") << kKz << true << QStringLiteral("reply=refuse") << -5 << LinkFailure::BadReply;
    QTest::newRow("nobody at the address") << kNobody << false << QString() << -5 << none;
}

void TestNetworkQuery::failedQueries()
{
    QFETCH(QString, address);
    QFETCH(bool, kz);
    QFETCH(QString, control);
    QFETCH(int, code);
    QFETCH(LinkFailure, failure);

    const QString simAddress = kz ? kKz : kStd;
    if (!control.isEmpty())
        QVERIFY(m_sim.setState(simAddress, {{control.section('=', 0, 0), control.section('=', 1)}}));
    const int before = m_sim.requestCount(simAddress);

    // A status file from an earlier reply stays as it was.
    const QString name = kz ? QStringLiteral("Kz") : QStringLiteral("Std");
    const QString statusFile = FileContract::statusFilePath(name);
    m_root->writeFile(QStringLiteral("cfg/%1.dat").arg(name), "earlier reply");

    const stPrinterManager entry = NetPrinter(name, address, kz ? "Varnik KL3310" : "Varnik KL2200");
    const LinkReply reply = PrinterLink::forPrinter(entry.stInfo)->query();
    QCOMPARE(reply.code, code);
    QCOMPARE(reply.failure, failure);
    QVERIFY(reply.bytes.isEmpty());
    if (code == -1)
        QCOMPARE(m_sim.requestCount(simAddress), before);  // nothing was sent

    // The worker keeps the state and the status file of the last reply it took.
    SharedPrinterList shared;
    shared.list << entry;
    FastPoller worker;
    worker.Init(0, &shared);
    QVERIFY(!worker.RunPass());
    QCOMPARE(ReadFile(statusFile), QByteArray("earlier reply"));
    QCOMPARE(StateAt(shared).enCurrentStatus, int(PRINTER_STATUS_BUSY));
    QCOMPARE(StateAt(shared).iFailCount, 1);
}

void TestNetworkQuery::replyFromAnotherAddressIgnored()
{
    // A fake printer at <block>.1.20:9300 answers from <block>.1.21 first (a stranger that
    // knows the port), then itself; only its own reply may count.
    const QString printer = PrinterAddresses::at(1, 20);
    const int own = BoundSocket(printer, 9300);
    const int stranger = BoundSocket(PrinterAddresses::at(1, 21), 9300);
    QVERIFY(own >= 0 && stranger >= 0);

    std::atomic<bool> strangerSent{false};
    std::thread fake([&] {
        char request[64];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        timeval timeout{5, 0};
        setsockopt(own, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (recvfrom(own, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &fromLen) <= 0)
            return;
        const QByteArray bogus(300, 'B');
        sendto(stranger, bogus.constData(), bogus.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        strangerSent = true;
    });

    SharedPrinterList shared;
    shared.list << NetPrinter("Fake", printer, "Varnik KL2200");
    FastPoller worker;
    worker.Init(0, &shared);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!worker.RunPass());
    fake.join();
    close(own);
    close(stranger);

    QVERIFY(strangerSent);
    // The stranger's 300 bytes were not taken: the query waited out its time-out.
    QCOMPARE(StateAt(shared).iFailCount, 1);
    QVERIFY(timer.elapsed() >= 1500);
    QVERIFY(!QFile::exists(FileContract::statusFilePath(QStringLiteral("Fake"))));
}

void TestNetworkQuery::silentPrinterGoesOffline()
{
    SharedPrinterList shared;
    stPrinterManager entry = NetPrinter("Std", kStd, "Varnik KL2200");
    entry.stState.enCurrentStatus = PRINTER_STATUS_OFFLINE;
    shared.list << entry;
    const int asked = m_sim.requestCount(kStd);

    FastPoller worker;
    worker.Init(0, &shared);
    // A first answer: busy, with a status file.
    QVERIFY(m_sim.setState(kStd, {{"state", "busy"}, {"errors", "0x11B0"}}));
    QVERIFY(!worker.RunPass());
    QCOMPARE(shared.list[0].stState.enCurrentStatus, int(PRINTER_STATUS_BUSY));
    const QString statusFile = FileContract::statusFilePath(QStringLiteral("Std"));
    QVERIFY(QFile::exists(statusFile));

    // Then silence: five failures keep state and file, the sixth shows off-line.
    QVERIFY(m_sim.setState(kStd, {{"silent", "1"}}));
    for (int failures = 1; failures <= 5; ++failures) {
        QVERIFY(!worker.RunPass());
        QCOMPARE(shared.list[0].stState.iFailCount, failures);
        QCOMPARE(shared.list[0].stState.enCurrentStatus, int(PRINTER_STATUS_BUSY));
        QVERIFY(QFile::exists(statusFile));
    }
    QVERIFY(!worker.RunPass());
    QCOMPARE(shared.list[0].stState.enCurrentStatus, int(PRINTER_STATUS_OFFLINE));
    QCOMPARE(shared.list[0].stState.iFailCount, 0);
    QVERIFY(shared.list[0].stState.listError.isEmpty());
    QVERIFY(!QFile::exists(statusFile));

    // Off-line: one query every 10 s.
    worker.sleptMs = 0;
    QVERIFY(!worker.RunPass());
    QCOMPARE(worker.sleptMs, 10000);
    QCOMPARE(shared.list[0].stState.iFailCount, 1);

    // It answers again: state and file come back, the failure count is reset.
    QVERIFY(m_sim.setState(kStd, {{"state", "busy"}}));
    QVERIFY(!worker.RunPass());
    QCOMPARE(shared.list[0].stState.enCurrentStatus, int(PRINTER_STATUS_BUSY));
    QCOMPARE(shared.list[0].stState.iFailCount, 0);
    QVERIFY(QFile::exists(statusFile));
    worker.sleptMs = 0;
    QVERIFY(!worker.RunPass());
    QCOMPARE(worker.sleptMs, 1000);
    QCOMPARE(m_sim.requestCount(kStd) - asked, 10);
}

void TestNetworkQuery::cancelDatagram()
{
    auto cancel = [](const QString& address, const char* model) {
        return PrinterLink::forPrinter(NetPrinter("Kz", address, model).stInfo)->sendCancel();
    };
    const int before = m_sim.cancelCount(kKz);
    QVERIFY(cancel(kKz, "Varnik KL3310").ok());
    QVERIFY(QTest::qWaitFor([&] { return m_sim.cancelCount(kKz) == before + 1; }, 3000));
    QCOMPARE(m_sim.cancelLines(kKz).last(), QStringLiteral("a13400000000f903"));
    // The standard family takes the same datagram.
    QVERIFY(cancel(kKz, "Varnik KL2200").ok());
    QVERIFY(QTest::qWaitFor([&] { return m_sim.cancelCount(kKz) == before + 2; }, 3000));
    QCOMPARE(m_sim.cancelLines(kKz).last(), QStringLiteral("a13400000000f903"));

    for (const QString& address : {QString(), kUnresolvable, QStringLiteral("0.0.0.0")}) {
        const LinkReply refused = cancel(address, "Varnik KL3310");
        QCOMPARE(refused.code, -1);
        QCOMPARE(refused.failure, LinkFailure::BadAddress);
    }
    // A barrier: datagrams on loopback arrive in the order they were sent, so when this
    // valid cancel has arrived, any that the refused ones had sent would have as well.
    QVERIFY(cancel(kKz, "Varnik KL3310").ok());
    QVERIFY(QTest::qWaitFor([&] { return m_sim.cancelCount(kKz) >= before + 3; }, 3000));
    QCOMPARE(m_sim.cancelCount(kKz), before + 3);

    in_addr address{};
    QVERIFY(UdpPrinterSocket::resolveIPv4(QStringLiteral("localhost"), &address));  // from /etc/hosts
    QCOMPARE(ntohl(address.s_addr) >> 24, 127u);
}

QTEST_GUILESS_MAIN(TestNetworkQuery)
#include "tst_network_query.moc"
