// Command frames of the NPA protocol: CRC-32, the builder and the status request.
#include "ReplyFixtures.h"
#include "NpaFrame.h"

#include <QSet>
#include <QtTest>

#include <ctime>

namespace {

// Bitwise CRC-32 (reflected 0xEDB88320) as an independent reference for the table version.
quint32 ReferenceCrc(const QByteArray& bytes)
{
    // Initial value of all ones and final inversion; for empty input the two cancel, giving the
    // 00000000 row of crc_data.
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

QByteArray Crc(const QByteArray& bytes)
{
    // Prefilled with 0xAA so that a call which writes nothing cannot pass the empty-input row,
    // whose expected CRC is all zeros.
    unsigned char out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    NPA::computeCrc(reinterpret_cast<const unsigned char*>(bytes.constData()),
                static_cast<unsigned long>(bytes.size()), out);
    // The bytes stay in the order computeCrc writes them; the comparisons against Be32 require the
    // most significant byte first.
    return QByteArray(reinterpret_cast<const char*>(out), 4);
}

QByteArray Frame(const NPA::CCmd& cmd)
{
    // Only the m_nCmdLength bytes of the frame are copied, not the whole buffer.
    return QByteArray(reinterpret_cast<const char*>(cmd.m_pCmdBuf), int(cmd.m_nCmdLength));
}

}  // namespace

class TestNpaFrame : public QObject
{
    Q_OBJECT

private slots:
    void crc_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("check value") << QByteArray("123456789") << QByteArray::fromHex("CBF43926");
        QTest::newRow("empty") << QByteArray() << QByteArray::fromHex("00000000");
        QTest::newRow("one zero byte") << QByteArray(1, '\0') << QByteArray::fromHex("D202EF8D");
        QTest::newRow("sentence") << QByteArray("The quick brown fox jumps over the lazy dog")
                                  << QByteArray::fromHex("414FA339");
    }
    void crc()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QCOMPARE(Crc(input).toHex(), expected.toHex());
    }

    void crcMatchesBitwiseReferenceOnEveryByteValue()
    {
        QByteArray all;
        // The input grows by one byte per step, so 256 prefixes are checked and the last one
        // contains every byte value from 0 to 255.
        for (int i = 0; i < 256; ++i) {
            all.append(char(i));
            QCOMPARE(Crc(all), ReplyFixtures::Be32(ReferenceCrc(all)));
        }
    }

    void statusRequestFrame()
    {
        NPA::CCmd cmd;
        QVERIFY(NPA::buildStatusRequest(cmd));

        // Buffer of 512 bytes; the frame of 39 bytes is the 28-byte command header plus 11 payload
        // bytes.
        QCOMPARE(cmd.m_nBufSize, std::uint64_t(512));
        QCOMPARE(cmd.m_nCmdLength, std::uint64_t(39));
        QCOMPARE(cmd.m_nCurPos, std::uint64_t(39));
        const QByteArray frame = Frame(cmd);

        QCOMPARE(frame.left(4), QByteArray("VMCS"));
        // Length field 0x0015 = 21 = 39 - 18, counted from the kind byte 0x50 at offset 18;
        // offsets 21..24 hold 01 00 05 01, where generateCmd writes its four arguments, followed
        // by 'V' 00 01 and the payload.
        const QByteArray expectedAfterSn = QByteArray::fromHex(
            "00000000" "0015" "50" "A1" "01" "01000501" "56" "00" "01"
            "0500060007000900" "0C001D");
        QCOMPARE(frame.mid(12).toHex(), expectedAfterSn.toHex());

        // Sequence number: kept in m_bySN for the reply check.
        QCOMPARE(frame.mid(8, 4), QByteArray(reinterpret_cast<const char*>(cmd.m_bySN), 4));

        // The CRC at offsets 4..7 covers every byte from offset 8 to the end of the frame, most
        // significant byte first.
        QCOMPARE(frame.mid(4, 4), ReplyFixtures::Be32(ReferenceCrc(frame.mid(8))));

        // Everything past the frame stays zero.
        for (std::uint64_t i = 39; i < cmd.m_nBufSize; ++i)
            QVERIFY2(cmd.m_pCmdBuf[i] == 0, qPrintable(QStringLiteral("byte %1 is %2").arg(i).arg(int(cmd.m_pCmdBuf[i]))));
    }

    // Sequence numbers cannot be guessed: every request carries a new random number,
    // also within one second, and they do not follow the clock. (A 32-bit collision
    // among 200 numbers has a chance of about 5 in a million.)
    void sequenceNumbersAreRandomPerRequest()
    {
        QSet<QByteArray> seen;
        QSet<int> highBytes;
        int nearTheClock = 0;
        // Seconds since the epoch; a sequence number within an hour of this value counts as near
        // the clock.
        const qint64 start = qint64(std::time(nullptr));
        for (int i = 0; i < 200; ++i) {
            NPA::CCmd cmd;
            QVERIFY(NPA::buildStatusRequest(cmd));
            const QByteArray sn = Frame(cmd).mid(8, 4);
            seen.insert(sn);
            highBytes.insert(quint8(sn[0]));
            // The sequence number is read big-endian.
            const qint64 value = qint64((quint32(quint8(sn[0])) << 24) | (quint32(quint8(sn[1])) << 16)
                                        | (quint32(quint8(sn[2])) << 8) | quint32(quint8(sn[3])));
            if (qAbs(value - start) <= 3600)
                ++nearTheClock;
            // Every one of the frames still carries a correct CRC over offsets 8 onward.
            QCOMPARE(Frame(cmd).mid(4, 4), ReplyFixtures::Be32(ReferenceCrc(Frame(cmd).mid(8))));
        }
        QCOMPARE(seen.size(), 200);
        QVERIFY2(nearTheClock <= 1, "the sequence numbers follow the clock");
        // 200 uniform draws would hit about 139 of the 256 high-byte values; 50 or fewer points to
        // numbers that use only the low bits.
        QVERIFY2(highBytes.size() > 50, "the sequence numbers use only part of the 32 bits");
    }

    void statusRequestRefusesAUsedCommand()
    {
        NPA::CCmd cmd(512);
        QVERIFY(cmd.generateCmd(1, 2, 3, 4));
        // A command that already holds a frame is refused instead of being rebuilt.
        QVERIFY(!NPA::buildStatusRequest(cmd));
        QCOMPARE(int(cmd.m_pCmdBuf[21]), 1);  // the earlier frame is untouched
    }

    void generateCmd_data()
    {
        QTest::addColumn<quint64>("capacity");
        QTest::addColumn<bool>("ok");
        QTest::newRow("no capacity") << quint64(0) << false;
        // The 28-byte command header is the minimum capacity: 27 fails and 28 succeeds.
        QTest::newRow("27 bytes") << quint64(27) << false;
        QTest::newRow("28 bytes") << quint64(28) << true;
        QTest::newRow("512 bytes") << quint64(512) << true;
    }
    void generateCmd()
    {
        QFETCH(quint64, capacity);
        QFETCH(bool, ok);
        NPA::CCmd cmd(capacity);
        QCOMPARE(cmd.generateCmd(0xDE, 0xAD, 0xBE, 0xEF), ok);
        if (!ok) {
            // On failure no buffer is kept and the write position stays at 0.
            QVERIFY(cmd.m_pCmdBuf == nullptr);
            QCOMPARE(cmd.m_nCurPos, std::uint64_t(0));
            return;
        }
        QCOMPARE(cmd.m_nCurPos, std::uint64_t(28));
        const QByteArray head(reinterpret_cast<const char*>(cmd.m_pCmdBuf), 28);
        // Offsets 12..27: four zero bytes, a length of 0 until setCmdLength runs, kind 0x50, A1
        // 01, the four arguments at 21..24, then 'V' 00 01.
        QCOMPARE(head.mid(12).toHex(), QByteArray("00000000" "0000" "50a101" "deadbeef" "560001"));
        QCOMPARE(head.mid(4, 4), QByteArray(4, '\0'));  // CRC not yet computed
    }

    void smallestFrame()
    {
        NPA::CCmd cmd(28);
        QVERIFY(cmd.generateCmd(1, 0, 5, 1));
        cmd.setCmdLength();
        cmd.setCmdCrc();
        QCOMPARE(cmd.m_nCmdLength, std::uint64_t(28));
        const QByteArray frame = Frame(cmd);
        // Length field 10 = 28 - 18: the header bytes from offset 18 on, with no payload.
        QCOMPARE(frame.mid(16, 2).toHex(), QByteArray("000a"));
        // The CRC covers the 20 bytes from offset 8 to offset 27.
        QCOMPARE(frame.mid(4, 4), Crc(frame.mid(8, 20)));
    }

    void crcBeforeLengthStaysZero()
    {
        NPA::CCmd cmd(64);
        QVERIFY(cmd.generateCmd(1, 0, 5, 1));
        // Calling setCmdCrc before setCmdLength leaves the CRC at zero, so the length has to be
        // set first.
        cmd.setCmdCrc();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(cmd.m_pCmdBuf) + 4, 4), QByteArray(4, '\0'));
        cmd.setCmdLength();
        cmd.setCmdCrc();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(cmd.m_pCmdBuf) + 4, 4),
                 Crc(Frame(cmd).mid(8)));
    }

    void setCmdData_data()
    {
        QTest::addColumn<QList<int>>("pieces");
        QTest::addColumn<quint64>("position");
        // 512 minus the 28-byte header leaves 484 bytes of room.
        QTest::newRow("484 bytes fill 512") << QList<int>{484} << quint64(512);
        // A piece that does not fit is dropped whole rather than cut, and the position stays right
        // after the header.
        QTest::newRow("485 bytes dropped whole") << QList<int>{485} << quint64(28);
        QTest::newRow("empty") << QList<int>{0} << quint64(28);
        QTest::newRow("two pieces to the brim") << QList<int>{400, 84} << quint64(512);
        // 400 bytes fit and leave room for 84 more, so 85 is dropped and the position stays at 28
        // + 400 = 428.
        QTest::newRow("second piece one too many") << QList<int>{400, 85} << quint64(428);
    }
    void setCmdData()
    {
        QFETCH(QList<int>, pieces);
        QFETCH(quint64, position);
        NPA::CCmd cmd(512);
        QVERIFY(cmd.generateCmd(1, 0, 5, 1));
        QByteArray expected(reinterpret_cast<const char*>(cmd.m_pCmdBuf), 28);
        // Each piece gets its own fill byte ('a', then 'b', and so on), so a misplaced piece shows
        // up in the comparison.
        char fill = 'a';
        for (int n : pieces) {
            const QByteArray piece(n, fill++);
            cmd.setCmdData(reinterpret_cast<const unsigned char*>(piece.constData()),
                           static_cast<unsigned long>(piece.size()));
            // Mirrors the rule under test: a piece is kept only when all of it fits within 512
            // bytes.
            if (quint64(expected.size() + n) <= 512)
                expected += piece;
        }
        QCOMPARE(quint64(cmd.m_nCurPos), position);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(cmd.m_pCmdBuf), int(position)), expected);
    }

    void setCmdDataWithoutBufferDoesNothing()
    {
        NPA::CCmd cmd(512);
        const unsigned char byte = 1;
        // generateCmd was never called, so the byte is not added and the position stays at 0.
        cmd.setCmdData(&byte, 1);
        QCOMPARE(cmd.m_nCurPos, std::uint64_t(0));
    }

};

QTEST_GUILESS_MAIN(TestNpaFrame)
#include "tst_NpaFrame.moc"
