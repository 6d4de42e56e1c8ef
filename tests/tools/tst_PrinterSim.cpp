// The printer simulator over real UDP and TCP on loopback addresses, checked with the
// project's own decoder and NPA reply checker.
#include "FileContract.h"
#include "PrinterAddresses.h"
#include "LoopbackUdp.h"
#include "PrinterSimulator.h"
#include "RunProgram.h"
#include "StandardReplyBuilder.h"
#include "StatusCodeMap.h"
#include "StatusDecoder.h"
#include "WaitFor.h"
#include "NpaFrame.h"

#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using CodeList = QList<quint32>;
using Conf = QMap<QString, QString>;
// Registers Conf with Qt's meta-type system so it can be held in a QVariant.
Q_DECLARE_METATYPE(Conf)

namespace {

// The shared simulator's two printers: kStd answers in the standard layout, kKz in the KZ (NPA)
// layout.
const QString kStd = PrinterAddresses::at(1, 2);
const QString kKz = PrinterAddresses::at(1, 3);
constexpr quint16 kStatusPort = 9300;
constexpr int kPrintPort = 9100;
constexpr int kReplyWaitMs = 3000;
// Sent as raw bytes; the simulator is expected to record each cancel as the same lowercase hex
// text.
const QByteArray kCancel = QByteArray::fromHex("a13400000000f903");

// Narrows the decoder's unsigned long codes so they compare with CodeList rows.
CodeList toList(const std::vector<unsigned long>& v)
{
    CodeList out;
    for (unsigned long c : v)
        out << static_cast<quint32>(c);
    return out;
}

// Splits on spaces into key=value pairs: "state=busy toner=7" gives {state: busy, toner: 7}; empty
// text gives an empty map. A word without '=' has indexOf -1, so left(-1) and mid(0) both return
// the whole word as key and value.
Conf parseConf(const QString& text)
{
    Conf conf;
    for (const QString& line : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int eq = line.indexOf(QLatin1Char('='));
        conf.insert(line.left(eq), line.mid(eq + 1));
    }
    return conf;
}

// A status request frame of the KZ family, as the service sends it.
QByteArray kzRequest(NPA::CCmd& cmd)
{
    // An empty array signals that the request could not be built.
    if (!NPA::buildStatusRequest(cmd))
        return QByteArray();
    // The bytes are copied out, but cmd must still be passed to checkNpaReply, which matches the
    // reply to this request.
    return QByteArray(reinterpret_cast<const char*>(cmd.m_pCmdBuf), static_cast<int>(cmd.m_nCmdLength));
}

bool checkNpaReply(const NPA::CCmd& cmd, const QByteArray& reply)
{
    // The parser's receive buffer is sized to the reply; a null buffer means it could not be set
    // up.
    NPA::CParse parse(cmd, static_cast<unsigned long>(reply.size()));
    if (!parse.m_pRecvBuf)
        return false;
    // The reply is copied in whole before checkResult validates it against its length.
    memcpy(parse.m_pRecvBuf, reply.constData(), static_cast<size_t>(reply.size()));
    return parse.checkResult(static_cast<unsigned long>(reply.size()));
}

// Connects to a loopback TCP port; -1 on failure.
int connectTcp(const QString& address, int port)
{
    // inet_pton accepts only numeric dotted addresses, so a host name returns -1 without
    // connecting.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<quint16>(port));
    if (inet_pton(AF_INET, address.toLatin1().constData(), &sa.sin_addr) != 1)
        return -1;
    // SOCK_CLOEXEC keeps the descriptor out of programs started later by the test.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Monotonic clock in nanoseconds: 3 s and 5 ns give 3000000005. The query-log test compares the
// simulator's timestamps against these values.
qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Writes the printer's control file <dir>/<address>.conf directly; WriteOnly truncates, so the
// file holds only "silent=1\n", which is 9 bytes.
bool setSilent(const QString& controlDir, const QString& address)
{
    QFile file(controlDir + QLatin1Char('/') + address + QStringLiteral(".conf"));
    return file.open(QIODevice::WriteOnly) && file.write("silent=1\n") == 9;
}

// True when the peer closed the connection within timeoutMs.
bool peerClosedWithin(int fd, int timeoutMs)
{
    // A closed peer makes the socket readable and recv returns 0; a timeout or poll error gives
    // false. If data arrives instead, recv returns 1, consumes that byte and the result is false.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return false;
    char c;
    return ::recv(fd, &c, 1, 0) <= 0;
}

}  // namespace

class TestPrinterSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void standardReplyDecodes_data();
    void standardReplyDecodes();
    void kzReplyPassesCheckAndDecodes_data();
    void kzReplyPassesCheckAndDecodes();
    void silentPrinterCountsButDoesNotAnswer();
    void shortReply_data();
    void shortReply();
    void refusedKzReplyFailsOnlyOnResult();
    void cancelDatagramsAreRecorded();
    void foreignDatagramsAreIgnored_data();
    void foreignDatagramsAreIgnored();
    void printConnectionHeldThenClosed();
    void badCommandLineIsRefused_data();
    void badCommandLineIsRefused();
    void manyPrintersInOneProcess();
    void queryLogHasOneLinePerStatusRequest();

private:
    // Control directory of m_sim; declared first, so it outlives the simulator.
    QTemporaryDir m_dir;
    PrinterSimulator m_sim;
};

void TestPrinterSim::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // One simulator serves every test below; tests that change a printer's state set it back with
    // setState(address, {}), so later tests start from defaults.
    QVERIFY2(m_sim.start(m_dir.path(), {{kStd, QStringLiteral("std")}, {kKz, QStringLiteral("kz")}}, kPrintPort),
             qPrintable(m_sim.lastError()));
}

void TestPrinterSim::standardReplyDecodes_data()
{
    QTest::addColumn<QString>("conf");
    QTest::addColumn<int>("status");
    QTest::addColumn<CodeList>("errors");
    QTest::addColumn<CodeList>("warnings");
    QTest::addColumn<quint32>("toner");

    // With no settings the decoder reports status 3 and toner 5000.
    QTest::newRow("defaults") << "" << 3 << CodeList() << CodeList() << 5000u;
    QTest::newRow("initializing") << "state=initializing" << 4 << CodeList() << CodeList() << 5000u;
    QTest::newRow("busy") << "state=busy" << 5 << CodeList() << CodeList() << 5000u;
    QTest::newRow("canceling") << "state=canceling" << 6 << CodeList() << CodeList() << 5000u;
    QTest::newRow("printing jam") << "state=printing errors=0x11B0 toner=1234" << 8 << CodeList{0x11B0}
                                  << CodeList() << 1234u;
    QTest::newRow("scanning") << "state=scanning warnings=11EA" << 9 << CodeList() << CodeList{0x11EA} << 5000u;
    QTest::newRow("copying") << "state=copying" << 10 << CodeList() << CodeList() << 5000u;
    QTest::newRow("report, several codes")
        << "state=report errors=0x1106,0x110D,0 warnings=0x11EA,0x1121 toner=0" << 11
        << CodeList{0x1106, 0x110D, 0} << CodeList{0x11EA, 0x1121} << 0u;
    // A numeric state with no row in the status map decodes to 0.
    QTest::newRow("raw state without a row") << "state=7" << 0 << CodeList() << CodeList() << 5000u;
    // Values that do not parse are ignored, so the defaults of the first row remain.
    QTest::newRow("bad values keep defaults") << "state=asleep errors=zz toner=-3" << 3 << CodeList()
                                              << CodeList() << 5000u;
}

void TestPrinterSim::standardReplyDecodes()
{
    QFETCH(QString, conf);
    QFETCH(int, status);
    QFETCH(CodeList, errors);
    QFETCH(CodeList, warnings);
    QFETCH(quint32, toner);

    // Serial and firmware are added to every row so the text fields are checked each time.
    Conf values = parseConf(conf);
    values.insert(QStringLiteral("serial"), QStringLiteral("SN-42"));
    values.insert(QStringLiteral("firmware"), QStringLiteral("2.0.1"));
    // setState replaces the printer's whole state; the calls with {} that restore defaults rely on
    // this.
    QVERIFY(m_sim.setState(kStd, values));

    bool received = false;
    const QByteArray reply =
        LoopbackUdp::exchange(kStd, kStatusPort, StandardReplyBuilder::request(), kReplyWaitMs, &received);
    QVERIFY(received);

    // A network reply is decoded exactly as received.
    StatusDecoder decoder(ProgramKind::Service);
    QVERIFY(decoder.parseRecvBuf(reinterpret_cast<const unsigned char*>(reply.constData()),
                                 static_cast<unsigned long>(reply.size())));
    QCOMPARE(getPrinterStatusEnum(decoder.dwStatus), status);
    QCOMPARE(toList(decoder.vecErrorCode), errors);
    // Each count must equal the length of its list.
    QCOMPARE(decoder.nErrorCount, static_cast<unsigned long>(errors.size()));
    QCOMPARE(toList(decoder.vecWarningCode), warnings);
    QCOMPARE(decoder.nWarningCount, static_cast<unsigned long>(warnings.size()));
    QCOMPARE(decoder.dwRemainingToner, static_cast<unsigned long>(toner));
    QCOMPARE(QByteArray(decoder.szVenderName), QByteArray("Varnik"));
    QCOMPARE(QByteArray(decoder.szSerialNumber), QByteArray("SN-42"));
    QCOMPARE(QByteArray(decoder.szFWVersion), QByteArray("2.0.1"));
    QCOMPARE(decoder.dwNumberOfPages, StandardReplyBuilder::kPages);
}

void TestPrinterSim::kzReplyPassesCheckAndDecodes_data()
{
    QTest::addColumn<QString>("conf");
    QTest::addColumn<int>("toolStatus");
    QTest::addColumn<int>("serviceStatus");
    QTest::addColumn<CodeList>("errors");
    QTest::addColumn<CodeList>("warnings");
    QTest::addColumn<quint32>("toner");

    // Without codes the printer still answers items 9 and 12, with code 0.
    QTest::newRow("defaults") << "" << 3 << 3 << CodeList{0} << CodeList{0} << 50u;
    QTest::newRow("initializing") << "state=initializing" << 4 << 4 << CodeList{0} << CodeList{0} << 50u;
    QTest::newRow("busy") << "state=busy toner=7" << 5 << 5 << CodeList{0} << CodeList{0} << 7u;
    QTest::newRow("printing jam") << "state=printing errors=0x11B0 toner=80" << 8 << 5 << CodeList{0x11B0}
                                  << CodeList{0} << 80u;
    QTest::newRow("scanning") << "state=scanning warnings=0x110D" << 9 << 5 << CodeList{0} << CodeList{0x110D}
                              << 50u;
    QTest::newRow("copying") << "state=copying errors=0x1106,0x1110" << 10 << 5 << CodeList{0x1106, 0x1110}
                             << CodeList{0} << 50u;
    // With activity=0 the service reports 0 while the tool still reports initializing (4).
    QTest::newRow("idle activity reported as 0") << "state=initializing activity=0" << 4 << 0 << CodeList{0}
                                                 << CodeList{0} << 50u;
}

void TestPrinterSim::kzReplyPassesCheckAndDecodes()
{
    QFETCH(QString, conf);
    QFETCH(int, toolStatus);
    QFETCH(int, serviceStatus);
    QFETCH(CodeList, errors);
    QFETCH(CodeList, warnings);
    QFETCH(quint32, toner);

    QVERIFY(m_sim.setState(kKz, parseConf(conf)));
    // The same cmd builds the request and checks the reply.
    NPA::CCmd cmd(512);
    const QByteArray request = kzRequest(cmd);
    QVERIFY(!request.isEmpty());
    bool received = false;
    const QByteArray reply = LoopbackUdp::exchange(kKz, kStatusPort, request, kReplyWaitMs, &received);
    QVERIFY(received);
    // The frame must pass the NPA check before it is decoded.
    QVERIFY(checkNpaReply(cmd, reply));

    // A KZ network reply is decoded behind 7 zero bytes.
    const QByteArray buffer = FileContract::withReplyPrefix(reply);
    const auto* data = reinterpret_cast<const unsigned char*>(buffer.constData());
    const auto len = static_cast<unsigned long>(buffer.size());

    StatusDecoder tool(ProgramKind::Tool);
    QVERIFY(tool.parseRecvBufKz(data, len));
    QCOMPARE(getPrinterStatusEnumKz(tool.dwStatus, ProgramKind::Tool), toolStatus);
    QCOMPARE(toList(tool.vecErrorCode), errors);
    QCOMPARE(toList(tool.vecWarningCode), warnings);
    // The expected count depends only on the last listed code: 1 when it is nonzero, 0 for the
    // placeholder 0, so the "copying" row with two errors still expects 1.
    QCOMPARE(tool.nErrorCount, errors.last() != 0 ? 1ul : 0ul);
    QCOMPARE(tool.nWarningCount, warnings.last() != 0 ? 1ul : 0ul);
    QCOMPARE(tool.dwRemainingToner, static_cast<unsigned long>(toner));

    // The service decoder reads the same buffer; only its status and error list are checked.
    StatusDecoder service(ProgramKind::Service);
    QVERIFY(service.parseRecvBufKz(data, len));
    QCOMPARE(getPrinterStatusEnumKz(service.dwStatus, ProgramKind::Service), serviceStatus);
    QCOMPARE(toList(service.vecErrorCode), errors);
}

void TestPrinterSim::silentPrinterCountsButDoesNotAnswer()
{
    QVERIFY(m_sim.setState(kStd, {{QStringLiteral("silent"), QStringLiteral("1")}}));
    const int before = m_sim.requestCount(kStd);
    // Starting at true proves that exchange cleared it.
    bool received = true;
    LoopbackUdp::exchange(kStd, kStatusPort, StandardReplyBuilder::request(), 500, &received);
    QVERIFY(!received);
    // Polled, since the count may change only after exchange has given up.
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.requestCount(kStd), before + 1, 3000);

    // An empty state clears silent, and the printer answers again.
    QVERIFY(m_sim.setState(kStd, {}));
    LoopbackUdp::exchange(kStd, kStatusPort, StandardReplyBuilder::request(), kReplyWaitMs, &received);
    QVERIFY(received);
}

void TestPrinterSim::shortReply_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("std") << kStd;
    QTest::newRow("kz") << kKz;
}

void TestPrinterSim::shortReply()
{
    QFETCH(QString, address);
    // With reply=short each family is expected to answer with exactly 7 bytes.
    QVERIFY(m_sim.setState(address, {{QStringLiteral("reply"), QStringLiteral("short")}}));
    NPA::CCmd cmd(512);
    // Each family gets the request it recognises, so the short reply is not mistaken for ignoring
    // a foreign datagram.
    const QByteArray request = address == kKz ? kzRequest(cmd) : StandardReplyBuilder::request();
    bool received = false;
    const QByteArray reply = LoopbackUdp::exchange(address, kStatusPort, request, kReplyWaitMs, &received);
    QVERIFY(received);
    QCOMPARE(reply.size(), 7);
    QVERIFY(m_sim.setState(address, {}));
}

void TestPrinterSim::refusedKzReplyFailsOnlyOnResult()
{
    QVERIFY(m_sim.setState(kKz, {{QStringLiteral("reply"), QStringLiteral("refuse")}}));
    NPA::CCmd cmd(512);
    const QByteArray request = kzRequest(cmd);
    bool received = false;
    QByteArray reply = LoopbackUdp::exchange(kKz, kStatusPort, request, kReplyWaitMs, &received);
    QVERIFY(received);
    // The reply must reach byte 28 before that byte is read.
    QVERIFY(reply.size() > 28);
    // The refused reply carries 1 in the result byte, which alone makes the NPA check fail.
    QCOMPARE(static_cast<int>(reply.at(28)), 1);
    QVERIFY(!checkNpaReply(cmd, reply));

    // With the result byte cleared and the CRC renewed the frame passes: everything
    // else (magic, length, sequence number) was right.
    reply[28] = 0;
    unsigned char crc[4];
    // The CRC covers the bytes from offset 8 up to at most offset 255 and is stored in bytes 4 to
    // 7; a 300-byte reply would be checked over bytes 8 to 254 only.
    const int end = qMin(reply.size(), 255);
    NPA::computeCrc(reinterpret_cast<const unsigned char*>(reply.constData()) + 8, static_cast<unsigned long>(end - 8),
                crc);
    reply.replace(4, 4, QByteArray(reinterpret_cast<const char*>(crc), 4));
    QVERIFY(checkNpaReply(cmd, reply));
    QVERIFY(m_sim.setState(kKz, {}));
}

void TestPrinterSim::cancelDatagramsAreRecorded()
{
    // Counts are taken first because other tests also talk to these printers.
    const int stdRequests = m_sim.requestCount(kStd);
    const int kzRequests = m_sim.requestCount(kKz);
    const QStringList stdBefore = m_sim.cancelLines(kStd);

    // send does not wait; cancels are not expected to be answered.
    QVERIFY(LoopbackUdp::send(kStd, kStatusPort, kCancel));
    QVERIFY(LoopbackUdp::send(kStd, kStatusPort, kCancel));
    QVERIFY(LoopbackUdp::send(kKz, kStatusPort, kCancel));
    // A malformed cancel is recorded as it came, so a test can see what was sent.
    QVERIFY(LoopbackUdp::send(kKz, kStatusPort, QByteArray::fromHex("a134ff")));

    QTRY_COMPARE_WITH_TIMEOUT(m_sim.cancelCount(kStd), stdBefore.size() + 2, 3000);
    // The KZ printer's lines are compared in total, so no earlier test may send it a cancel.
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.cancelLines(kKz).size(), 2, 3000);
    QCOMPARE(m_sim.cancelLines(kStd).mid(stdBefore.size()),
             QStringList({QStringLiteral("a13400000000f903"), QStringLiteral("a13400000000f903")}));
    QCOMPARE(m_sim.cancelLines(kKz), QStringList({QStringLiteral("a13400000000f903"), QStringLiteral("a134ff")}));
    QCOMPARE(m_sim.cancelCount(kKz), 2);
    // Cancels must not be counted as status requests.
    QCOMPARE(m_sim.requestCount(kStd), stdRequests);
    QCOMPARE(m_sim.requestCount(kKz), kzRequests);
}

void TestPrinterSim::foreignDatagramsAreIgnored_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("datagram");

    NPA::CCmd cmd(512);
    // One valid KZ request is built, and each bad variant is a copy with a single change.
    const QByteArray kz = kzRequest(cmd);
    QByteArray badCrc = kz;
    // Only the low bit of byte 30 is flipped and the CRC is left as it was, so the check fails.
    badCrc[30] = static_cast<char>(badCrc[30] ^ 0x01);
    QByteArray badLength = kz;
    badLength[17] = static_cast<char>(badLength[17] + 1);
    QByteArray otherCommand = kz;
    // After byte 23 is changed, the CRC is renewed over everything past byte 8, so the command is
    // the only fault.
    otherCommand[23] = 0x06;
    unsigned char crc[4];
    NPA::computeCrc(reinterpret_cast<const unsigned char*>(otherCommand.constData()) + 8,
                static_cast<unsigned long>(otherCommand.size() - 8), crc);
    otherCommand.replace(4, 4, QByteArray(reinterpret_cast<const char*>(crc), 4));
    QByteArray noise(2000, '\0');
    // A fixed pattern: byte 0 is 7, byte 1 is 138, byte 2 is 269 & 0xFF = 13.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 131 + 7) & 0xFF);

    QTest::newRow("std: empty") << kStd << QByteArray();
    QTest::newRow("std: one byte") << kStd << QByteArray(1, '\xA5');
    // The standard printer accepts only the exact request, neither 14 of its bytes nor one byte
    // more.
    QTest::newRow("std: request cut short") << kStd << StandardReplyBuilder::request().left(14);
    QTest::newRow("std: request with a byte more") << kStd << StandardReplyBuilder::request() + '\0';
    QTest::newRow("std: NPA frame") << kStd << kz;
    QTest::newRow("std: noise") << kStd << noise;
    QTest::newRow("kz: standard request") << kKz << StandardReplyBuilder::request();
    // The first 28 bytes: the header without its items.
    QTest::newRow("kz: header only") << kKz << kz.left(28);
    QTest::newRow("kz: bad CRC") << kKz << badCrc;
    QTest::newRow("kz: bad length field") << kKz << badLength;
    QTest::newRow("kz: other command") << kKz << otherCommand;
    QTest::newRow("kz: noise") << kKz << noise;
}

void TestPrinterSim::foreignDatagramsAreIgnored()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, datagram);
    const int requests = m_sim.requestCount(address);
    const int ignored = m_sim.ignoredCount(address);
    bool received = true;
    // A 200 ms wait is enough to see that no reply comes.
    LoopbackUdp::exchange(address, kStatusPort, datagram, 200, &received);
    QVERIFY(!received);
    // Every ignored datagram adds one to the ignored count, none to the request count, and the
    // simulator keeps running.
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.ignoredCount(address), ignored + 1, 3000);
    QCOMPARE(m_sim.requestCount(address), requests);
    QVERIFY(m_sim.isRunning());
}

void TestPrinterSim::printConnectionHeldThenClosed()
{
    // The simulator is told to keep a print connection open for 1 s.
    QVERIFY(m_sim.setState(kStd, {{QStringLiteral("print_hold_seconds"), QStringLiteral("1")}}));
    const int fd = connectTcp(kStd, kPrintPort);
    QVERIFY(fd >= 0);
    const QByteArray data(64 * 1024, 'x');
    QCOMPARE(::send(fd, data.constData(), static_cast<size_t>(data.size()), 0), static_cast<ssize_t>(data.size()));
    ::shutdown(fd, SHUT_WR);
    const bool closedEarly = peerClosedWithin(fd, 300);
    // With a 1 s hold the close must come after 300 ms and within about 5.3 s.
    const bool closedLater = closedEarly || peerClosedWithin(fd, 5000);
    ::close(fd);
    QVERIFY(!closedEarly);
    QVERIFY(closedLater);
    QVERIFY(m_sim.setState(kStd, {}));
}

void TestPrinterSim::badCommandLineIsRefused_data()
{
    QTest::addColumn<QStringList>("args");
    const QString dir = QStringLiteral("--control-dir");
    // The temp directory exists, so in each row only the named fault is wrong.
    const QString ctl = QDir::tempPath();
    const QString p = QStringLiteral("--printer");
    // An address of block 4, which no running simulator binds.
    const QString a = PrinterAddresses::at(4, 2);
    QTest::newRow("address outside loopback") << QStringList{dir, ctl, p, QStringLiteral("10.1.2.3=std")};
    QTest::newRow("host name") << QStringList{dir, ctl, p, QStringLiteral("localhost=std")};
    QTest::newRow("unknown family") << QStringList{dir, ctl, p, a + QStringLiteral("=laser")};
    QTest::newRow("no family") << QStringList{dir, ctl, p, a};
    QTest::newRow("same address twice")
        << QStringList{dir, ctl, p, a + QStringLiteral("=std"), p, a + QStringLiteral("=kz")};
    QTest::newRow("no printer") << QStringList{dir, ctl};
    QTest::newRow("missing control dir") << QStringList{dir, ctl + QStringLiteral("/no/such/dir"), p,
                                                        a + QStringLiteral("=std")};
    // 9300 is the status port, which the print port may not share.
    QTest::newRow("print port is the status port")
        << QStringList{dir, ctl, p, a + QStringLiteral("=std"), QStringLiteral("--print-port"),
                       QStringLiteral("9300")};
    QTest::newRow("print port out of range")
        << QStringList{dir, ctl, p, a + QStringLiteral("=std"), QStringLiteral("--print-port"),
                       QStringLiteral("70000")};
    // kStd is already bound by the shared simulator, so binding fails.
    QTest::newRow("address already bound") << QStringList{dir, ctl, p, kStd + QStringLiteral("=std")};
    QTest::newRow("query log in a missing directory")
        << QStringList{dir, ctl, p, a + QStringLiteral("=std"), QStringLiteral("--query-log"),
                       ctl + QStringLiteral("/no/such/dir/queries.log")};
}

void TestPrinterSim::badCommandLineIsRefused()
{
    QFETCH(QStringList, args);
    // Each bad command line must end within 10 s with a nonzero code and a message prefixed
    // "printer-sim:" on stderr.
    const ProgramResult r = runProgram(PrinterSimulator::program(), args, 10000);
    QVERIFY(r.finished);
    QVERIFY(r.exitCode != 0);
    QVERIFY(r.err.contains("printer-sim:"));
}

void TestPrinterSim::manyPrintersInOneProcess()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QList<SimPrinterSpec> printers;
    // 50 printers at(3,2) to at(3,51); odd i gives kz and even i gives std, so at(3,2) is std and
    // at(3,3) is kz.
    for (int i = 2; i <= 51; ++i)
        printers.append({PrinterAddresses::at(3, i), i % 2 ? QStringLiteral("kz") : QStringLiteral("std")});

    PrinterSimulator sim;
    // All printers share one print port number, each on its own address.
    QVERIFY2(sim.start(dir.path(), printers, kPrintPort), qPrintable(sim.lastError()));
    for (const SimPrinterSpec& p : printers) {
        // A fresh cmd for each printer, matched to its own reply.
        NPA::CCmd cmd(512);
        const bool kz = p.family == QLatin1String("kz");
        const QByteArray request = kz ? kzRequest(cmd) : StandardReplyBuilder::request();
        bool received = false;
        const QByteArray reply = LoopbackUdp::exchange(p.address, kStatusPort, request, kReplyWaitMs, &received);
        QVERIFY2(received, qPrintable(p.address));
        if (kz)
            QVERIFY(checkNpaReply(cmd, reply));
        // Each printer of this new simulator has been asked exactly once.
        QCOMPARE(sim.requestCount(p.address), 1);
    }

    // SIGTERM ends it cleanly and takes the ready marker away.
    const qint64 pid = sim.pid();
    QVERIFY(pid > 0);
    sim.stop();
    QVERIFY(!sim.isRunning());
    // The ready file must be gone once the process has ended.
    QVERIFY(!QFile::exists(dir.path() + QStringLiteral("/ready")));
}

void TestPrinterSim::queryLogHasOneLinePerStatusRequest()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Addresses of block 5 and a separate process, started directly so --query-log can be passed.
    const QString std = PrinterAddresses::at(5, 2);
    const QString kz = PrinterAddresses::at(5, 3);
    const QString logPath = dir.filePath(QStringLiteral("queries.log"));
    ProgramRunner sim(PrinterSimulator::program());
    QVERIFY(sim.start({QStringLiteral("--control-dir"), dir.path(), QStringLiteral("--printer"),
                       std + QStringLiteral("=std"), QStringLiteral("--printer"), kz + QStringLiteral("=kz"),
                       QStringLiteral("--query-log"), logPath}));
    // The ready file marks that every printer is listening; on a timeout the program's output is
    // shown.
    QVERIFY2(waitFor([&] { return QFile::exists(dir.filePath(QStringLiteral("ready"))); }, 10000),
             sim.readOutput().constData());
    // The log must exist before any request is sent.
    QVERIFY(QFile::exists(logPath));

    // Each socket is served in order: once a printer's reply arrives, the cancel and
    // the noise sent to it before have been handled too, and must not be logged.
    const qint64 before = monotonicNs();
    QVERIFY(LoopbackUdp::send(std, kStatusPort, kCancel));
    QVERIFY(LoopbackUdp::send(kz, kStatusPort, QByteArray("noise")));
    bool received = false;
    LoopbackUdp::exchange(std, kStatusPort, StandardReplyBuilder::request(), kReplyWaitMs, &received);
    QVERIFY(received);
    // There is no PrinterSimulator object here, so the control file is written directly.
    QVERIFY(setSilent(dir.path(), kz));
    NPA::CCmd cmd(512);
    // The silent KZ printer gets 300 ms; no reply is expected, but the request is still logged.
    LoopbackUdp::exchange(kz, kStatusPort, kzRequest(cmd), 300, &received);
    QVERIFY(!received);
    // A last answered std request, expected as the third log line.
    LoopbackUdp::exchange(std, kStatusPort, StandardReplyBuilder::request(), kReplyWaitMs, &received);
    QVERIFY(received);
    const qint64 after = monotonicNs();
    // Stopped before reading, so every line has been written.
    sim.stop(5000);

    // A silent printer's request is logged: it was asked, whether or not it answered.
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    // Three lines followed by a final newline, which split leaves as an empty fourth element.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.last().isEmpty());
    // The cancel and the noise sent earlier must not appear; only the three status requests do, in
    // order.
    const QStringList expected{std, kz, std};
    qint64 last = before;
    for (int i = 0; i < 3; ++i) {
        const QList<QByteArray> fields = lines.at(i).split(' ');
        QCOMPARE(fields.size(), 2);
        QCOMPARE(QString::fromLatin1(fields.at(1)), expected.at(i));
        bool ok = false;
        const qint64 t = fields.at(0).toLongLong(&ok);
        QVERIFY(ok);
        // Timestamps must never go backwards and must lie between the times taken before and after
        // the exchanges.
        QVERIFY2(t >= last && t <= after, lines.at(i).constData());
        last = t;
    }
}

QTEST_GUILESS_MAIN(TestPrinterSim)
#include "tst_PrinterSim.moc"
