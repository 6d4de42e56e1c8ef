// Reply frames of the NPA protocol: the acceptance checks and the payload accessors.
#include "LogOptions.h"
#include "ReplyFixtures.h"
#include "TestRoot.h"
#include "DebugLog.h"
#include "NpaFrame.h"

#include <QFile>
#include <QtTest>

#include <cstring>
#include <memory>

using ReplyFixtures::Be16;
using ReplyFixtures::NpaReply;

namespace {

// Logging switched on into a temporary installation root for one test case.
class LogSession
{
public:
    // m_root is constructed before this body runs, so the log location is taken while the
    // temporary root exists; m_root is destroyed only after the destructor body has turned logging
    // off.
    LogSession()
    {
        SetLogLocation(LogOptions::ServiceLocation());
        SetLogEnable(true);
    }
    ~LogSession() { SetLogEnable(false); }
    QByteArray contents() const
    {
        QFile file(CurrentLogFileName());
        // A missing log file reads as empty, which is what the accepted cases expect.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    TestRoot m_root;
};

// A parser whose receive buffer holds exactly the given bytes.
std::unique_ptr<NPA::CParse> Received(const NPA::CCmd& cmd, const QByteArray& bytes, int capacity = -1)
{
    // The capacity defaults to the reply size, so m_nBufSize equals the number of bytes supplied;
    // only as many bytes as fit are copied.
    auto parse = std::make_unique<NPA::CParse>(cmd, static_cast<unsigned long>(capacity < 0 ? bytes.size() : capacity));
    std::memcpy(parse->m_pRecvBuf, bytes.constData(), static_cast<size_t>(qMin<qint64>(bytes.size(), parse->m_nBufSize)));
    return parse;
}

QByteArray Pattern(int n, int seed)
{
    QByteArray out;
    // Byte i is (7*i + seed) mod 256; for example, seed 3 gives 03 0A 11 and so on. Different
    // seeds keep the payloads of neighbouring frames apart.
    for (int i = 0; i < n; ++i)
        out.append(char((i * 7 + seed) & 0xFF));
    return out;
}

// A continuation frame: 28-byte header with its own length field and kind byte, payload.
QByteArray Continuation(const QByteArray& payload, quint8 kind, int lengthField = -1)
{
    QByteArray frame("VMCS");
    // Offsets 4..15 stay zero, with no CRC or sequence number; the length at 16..17 counts the 10
    // header bytes 18..27 plus the payload, which starts at 28 because there is no result byte.
    frame.append(QByteArray(12, '\0'));
    frame.append(Be16(quint16(lengthField < 0 ? 10 + payload.size() : lengthField)));
    frame.append(char(kind));
    frame.append(QByteArray(9, '\0'));
    return frame + payload;
}

// First frame of a multi-frame reply: 256 bytes, kind 'q', payload at 29.
QByteArray FirstOfMany(const QByteArray& sn, const QByteArray& payload227)
{
    // The 29-byte header plus the 227-byte payload that callers pass makes 256 bytes; in these
    // tests kind 0x71 marks a frame with more to follow and 0x70 marks the last one.
    return NpaReply(sn, payload227, 0, 0x71);
}

QByteArray SnOf(const NPA::CCmd& cmd)
{
    return QByteArray(reinterpret_cast<const char*>(cmd.m_bySN), 4);
}

}  // namespace

class TestNpaParse : public QObject
{
    Q_OBJECT

private:
    NPA::CCmd m_cmd;

private slots:
    // Every reply reuses this one request's sequence number.
    void initTestCase() { QVERIFY(NPA::buildStatusRequest(m_cmd)); }

    void checkResult_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("message");  // empty: accepted

        const QByteArray sn = SnOf(m_cmd);
        const QByteArray good = NpaReply(sn, QByteArray());
        // 29 bytes is the bare reply header with an empty payload; 28 is one byte short.
        QTest::newRow("29 bytes accepted") << good << 29 << QString();
        QTest::newRow("28 bytes") << good << 28 << "Invalid memory or memory size.";
        QTest::newRow("nothing received") << good << 0 << "Invalid memory or memory size.";
        // Received uses the 29-byte reply as its capacity, so a length of 64 exceeds the buffer.
        QTest::newRow("more than the buffer") << good << 64 << "Invalid memory or memory size.";

        QByteArray badMagic = good;
        badMagic[3] = 'T';
        // The CRC is recomputed so that only the magic is wrong.
        ReplyFixtures::FixCrc(badMagic);
        QTest::newRow("wrong magic") << badMagic << 29 << "Invalid header of the frame.";

        QByteArray badCrc = good;
        // Flipping the lowest bit of the stored CRC leaves the covered bytes unchanged.
        badCrc[7] = char(badCrc[7] ^ 0x01);
        QTest::newRow("wrong CRC") << badCrc << 29 << "CRC is incorrect.";

        QByteArray otherSn = sn;
        otherSn[3] = char(otherSn[3] ^ 0x01);
        QTest::newRow("SN differs in last byte") << NpaReply(otherSn, QByteArray()) << 29 << "SN is incorrect.";

        QTest::newRow("result 1") << NpaReply(sn, QByteArray(), 1) << 29 << "return value is NOT 0!";

        // A long reply carries the CRC of offsets 8..254 only.
        const QByteArray longReply = NpaReply(sn, Pattern(271, 3));
        // 29 header bytes + 271 payload bytes; FixCrc covered offsets 8..254, which is 247 bytes.
        QCOMPARE(longReply.size(), 300);
        QTest::newRow("300 bytes, CRC over 8..254") << longReply << 300 << QString();
        QByteArray crcOverAll = longReply;
        unsigned char crc[4];
        // 292 = 300 - 8, so this CRC covers the whole frame and must be rejected.
        NPA::computeCrc(reinterpret_cast<const unsigned char*>(crcOverAll.constData()) + 8, 292, crc);
        crcOverAll.replace(4, 4, reinterpret_cast<const char*>(crc), 4);
        QTest::newRow("300 bytes, CRC over 8..299") << crcOverAll << 300 << "CRC is incorrect.";
        // 255 bytes ends exactly where CRC coverage stops; 256 bytes leaves its last byte outside
        // the CRC and is still accepted.
        QTest::newRow("255 bytes") << NpaReply(sn, Pattern(226, 1)) << 255 << QString();
        QTest::newRow("256 bytes") << NpaReply(sn, Pattern(227, 1)) << 256 << QString();
    }
    void checkResult()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, length);
        QFETCH(QString, message);

        LogSession log;
        auto parse = Received(m_cmd, reply);
        QCOMPARE(parse->checkResult(static_cast<unsigned long>(length)), message.isEmpty());
        // The received length is stored whether or not the checks pass.
        QCOMPARE(parse->m_nRecvLength, std::uint64_t(length));
        const QByteArray logged = log.contents();
        if (message.isEmpty()) {
            QVERIFY2(logged.isEmpty(), logged.constData());
        } else {
            // A rejected reply logs exactly one line, which ends with the function name and the
            // message.
            QCOMPARE(logged.count('\n'), 1);
            QVERIFY2(logged.endsWith(" checkResult) " + message.toLatin1() + "\n"), logged.constData());
        }
    }

    void getDataSingleFrame_data()
    {
        QTest::addColumn<int>("lengthField");
        QTest::addColumn<int>("payloadBytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("size");
        // The payload size is the length field minus 11: 21 gives 10 bytes at offset 29, while 11
        // means an empty payload, which getData refuses.
        QTest::newRow("length field 21") << 21 << 10 << true << 10;
        QTest::newRow("length field 11") << 11 << 0 << false << 0;
        QTest::newRow("length field 5") << 5 << 0 << false << 0;
        // A field of 21 promises 10 payload bytes, but only 5 were received.
        QTest::newRow("payload beyond the received bytes") << 21 << 5 << false << 0;
        QTest::newRow("length field at its maximum") << 0xFFFF << 3 << false << 0;
    }
    void getDataSingleFrame()
    {
        QFETCH(int, lengthField);
        QFETCH(int, payloadBytes);
        QFETCH(bool, ok);
        QFETCH(int, size);

        // The length field is overwritten after building and the CRC is refreshed, so the field is
        // the only thing that disagrees with the payload.
        QByteArray reply = NpaReply(SnOf(m_cmd), Pattern(payloadBytes, 9));
        reply.replace(16, 2, Be16(quint16(lengthField)));
        ReplyFixtures::FixCrc(reply);
        auto parse = Received(m_cmd, reply);
        QVERIFY(parse->checkResult(static_cast<unsigned long>(reply.size())));
        unsigned char* data = nullptr;
        // n starts at 99 so the test can see getData set it to 0 on failure.
        unsigned long n = 99;
        QCOMPARE(parse->getData(data, n), ok);
        QCOMPARE(int(n), size);
        if (ok) {
            // A single frame is returned in place, as a pointer into the receive buffer at offset
            // 29.
            QCOMPARE(data, parse->m_pRecvBuf + 29);
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(data), int(n)), Pattern(payloadBytes, 9));
        }
    }

    void getDataBeforeCheckResult()
    {
        auto parse = Received(m_cmd, NpaReply(SnOf(m_cmd), Pattern(10, 1)));
        unsigned char* data = nullptr;
        unsigned long n = 0;
        // Without a checkResult call, neither accessor returns data.
        QVERIFY(!parse->getData(data, n));
        QVERIFY(!parse->getDataForMulti(data, n));
    }

    void getDataJoinsFrames_data()
    {
        QTest::addColumn<QList<int>>("continuations");  // payload sizes of the frames after the first
        QTest::newRow("two frames") << QList<int>{40};
        QTest::newRow("three frames") << QList<int>{228, 17};
        QTest::newRow("empty continuation") << QList<int>{0};
    }
    void getDataJoinsFrames()
    {
        QFETCH(QList<int>, continuations);
        const QByteArray first = Pattern(227, 0);
        QByteArray reply = FirstOfMany(SnOf(m_cmd), first);
        QCOMPARE(reply.size(), 256);
        QByteArray expected = first;
        for (int i = 0; i < continuations.size(); ++i) {
            const bool last = i + 1 == continuations.size();
            const QByteArray payload = Pattern(continuations[i], i + 1);
            QByteArray frame = Continuation(payload, last ? 0x70 : 0x71);
            // Every frame except the last must be 256 bytes: a 28-byte header plus a 228-byte
            // payload.
            if (!last)
                QCOMPARE(frame.size(), 256);
            reply += frame;
            expected += payload;
        }
        auto parse = Received(m_cmd, reply);
        QVERIFY(parse->checkResult(static_cast<unsigned long>(reply.size())));
        unsigned char* data = nullptr;
        unsigned long n = 0;
        QVERIFY(parse->getData(data, n));
        // A joined reply is copied into m_pDataBuf; the three-frame row yields 227 + 228 + 17 =
        // 472 bytes.
        QCOMPARE(data, parse->m_pDataBuf);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(data), int(n)), expected);
    }

    // A frame whose kind byte says "last" ends the join even when more bytes follow.
    void joinStopsAtLastFrame()
    {
        const QByteArray first = Pattern(227, 0);
        const QByteArray second = Pattern(228, 1);
        const QByteArray reply = FirstOfMany(SnOf(m_cmd), first) + Continuation(second, 0x70)
                                 + Continuation(Pattern(10, 2), 0x70);
        auto parse = Received(m_cmd, reply);
        QVERIFY(parse->checkResult(static_cast<unsigned long>(reply.size())));
        unsigned char* data = nullptr;
        unsigned long n = 0;
        QVERIFY(parse->getData(data, n));
        // The second frame is already marked last, so the third frame's 10 bytes are left out: 227
        // + 228 = 455 bytes.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(data), int(n)), first + second);
    }

    void singleFrameThroughMultiPath()
    {
        auto parse = Received(m_cmd, NpaReply(SnOf(m_cmd), Pattern(12, 4)));
        // 41 = 29 header bytes + 12 payload bytes.
        QVERIFY(parse->checkResult(41));
        unsigned char* data = nullptr;
        unsigned long n = 0;
        QVERIFY(parse->getDataForMulti(data, n));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(data), int(n)), Pattern(12, 4));
    }

    // Multi-frame replies whose length fields promise more than was received.
    void truncatedMultiFrame_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("message");  // last log line, empty when none

        const QByteArray first = FirstOfMany(SnOf(m_cmd), Pattern(227, 0));
        // Only 12 of the 28 continuation header bytes arrive.
        QTest::newRow("continuation header cut")
            << first + Continuation(Pattern(4, 1), 0x70).left(12) << QByteArray();
        QTest::newRow("continuation payload cut")
            << first + Continuation(Pattern(100, 1), 0x70).left(28 + 20) << QByteArray();
        // A length field of 410 claims a 400-byte payload, but only 20 bytes of it were received.
        QTest::newRow("payload larger than received")
            << first + Continuation(Pattern(20, 1), 0x70, 10 + 400)
            << QByteArray("getDataForMulti) recv data size is greater then buff size.\n");
        // A field of 3 is smaller than the 10 header bytes it counts, yet it produces the same
        // message as the oversized field.
        QTest::newRow("length field below the header")
            << first + Continuation(Pattern(20, 1), 0x70, 3)
            << QByteArray("getDataForMulti) recv data size is greater then buff size.\n");
        QTest::newRow("third frame payload cut")
            << first + Continuation(Pattern(228, 1), 0x71) + Continuation(Pattern(50, 2), 0x70).left(28 + 20)
            << QByteArray("getDataForMulti) frame payload lies beyond the received data.\n");
        // The second frame is marked 0x71, but only 10 bytes follow, which is fewer than a 28-byte
        // header.
        QTest::newRow("more frames promised, none left")
            << first + Continuation(Pattern(228, 1), 0x71) + QByteArray(10, '\0') << QByteArray();

        // First frame whose length field reaches past the received bytes.
        QByteArray longFirst = first + Continuation(Pattern(20, 1), 0x70);
        // The field 11 + 290 claims 290 payload bytes from offset 29, ending at 319, while only
        // 256 + 28 + 20 = 304 bytes were received.
        longFirst.replace(16, 2, Be16(11 + 290));
        ReplyFixtures::FixCrc(longFirst);
        QTest::newRow("first payload past received bytes") << longFirst << QByteArray();
    }
    void truncatedMultiFrame()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, message);

        LogSession log;
        auto parse = Received(m_cmd, reply);
        QVERIFY(parse->checkResult(static_cast<unsigned long>(reply.size())));
        unsigned char* data = nullptr;
        unsigned long n = 0;
        // Both accessors fail on every row; where a message is given, it is checked only as the
        // last log line.
        QVERIFY(!parse->getData(data, n));
        QVERIFY(!parse->getDataForMulti(data, n));
        if (!message.isEmpty())
            QVERIFY2(log.contents().endsWith(message), log.contents().constData());
    }

    // A first frame longer than the buffer contributes nothing; the join goes on.
    void oversizedFirstFrameSkipped()
    {
        QByteArray reply = FirstOfMany(SnOf(m_cmd), Pattern(227, 0)) + Continuation(Pattern(30, 2), 0x70);
        // The reply is 256 + 28 + 30 = 314 bytes, so the field 325 claims a 314-byte first
        // payload, as large as the whole buffer; only the 30-byte continuation payload comes back.
        reply.replace(16, 2, Be16(quint16(11 + reply.size())));
        ReplyFixtures::FixCrc(reply);
        auto parse = Received(m_cmd, reply);
        QVERIFY(parse->checkResult(static_cast<unsigned long>(reply.size())));
        unsigned char* data = nullptr;
        unsigned long n = 0;
        QVERIFY(parse->getData(data, n));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(data), int(n)), Pattern(30, 2));
    }
};

QTEST_GUILESS_MAIN(TestNpaParse)
#include "tst_NpaParse.moc"
