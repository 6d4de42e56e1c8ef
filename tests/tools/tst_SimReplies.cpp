// The simulator's reply builders at the edges of their layouts, checked with the
// project's decoder: oversized texts, long code lists, wide codes, toner clipping,
// and control files that are not what they should be.
#include "FileContract.h"
#include "NpaReplyBuilder.h"
#include "SimPrinterConfig.h"
#include "StandardReplyBuilder.h"
#include "StatusCodeMap.h"
#include "StatusDecoder.h"
#include "NpaFrame.h"

#include <QtTest>

class TestSimReplies : public QObject
{
    Q_OBJECT

private slots:
    void configParsing_data();
    void configParsing();
    void standardBodyIsTheDatagramWithoutHeader();
    void standardLongTextsStayInsideTheDecoder();
    void kzFrameStaysOneFrame_data();
    void kzFrameStaysOneFrame();
    void commandFrameCheck();
};

void TestSimReplies::configParsing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<unsigned>("stateByte");
    QTest::addColumn<int>("errorCount");
    QTest::addColumn<int>("hold");
    QTest::addColumn<int>("problems");

    // Defaults: state byte 0, no errors, hold 30 s, no problems.
    QTest::newRow("empty") << QByteArray() << 0u << 0 << 30 << 0;
    QTest::newRow("comments, blanks, CRLF") << QByteArray("# c\r\n\r\n state = busy \r\nerrors= 0x11b0 , 11A0\r\n")
                                            << 2u << 2 << 30 << 0;
    QTest::newRow("unknown key and junk line") << QByteArray("colour=red\njunk\n=x\nstate=report\n") << 19u << 0 << 30
                                               << 3;
    // The bad second line is reported and the list from the first line stays.
    QTest::newRow("bad code keeps the old list") << QByteArray("errors=0x1106\nerrors=0x11zz\n") << 0u << 1 << 30 << 1;
    QTest::newRow("numeric state") << QByteArray("state=7") << 7u << 0 << 30 << 0;
    // 300 does not fit the state byte, so it is refused and 0 stays.
    QTest::newRow("numeric state above a byte") << QByteArray("state=300") << 0u << 0 << 30 << 1;
    // Both values are refused, two problems, and the hold stays at 30.
    QTest::newRow("hold out of range") << QByteArray("print_hold_seconds=-1\nprint_hold_seconds=99999999999\n")
                                       << 0u << 0 << 30 << 2;
    QTest::newRow("hold zero") << QByteArray("print_hold_seconds=0") << 0u << 0 << 0 << 0;
    // The length is passed explicitly so the embedded zero bytes are kept; 18 bytes give two
    // problems.
    QTest::newRow("binary noise") << QByteArray("\0\xff=\xfe\n\x01state\x00=ready", 18) << 0u << 0 << 30 << 2;
    QByteArray many("errors=");
    // 400 codes are clipped to 255 without a problem being reported.
    for (int i = 0; i < 400; ++i)
        many += "0x1106,";
    QTest::newRow("more codes than a count byte holds") << many << 0u << 255 << 30 << 0;
}

void TestSimReplies::configParsing()
{
    QFETCH(QByteArray, text);
    QFETCH(unsigned, stateByte);
    QFETCH(int, errorCount);
    QFETCH(int, hold);
    QFETCH(int, problems);
    QStringList found;
    // found receives one entry per refused line.
    const SimPrinterConfig cfg = SimPrinterConfig::fromText(text, &found);
    QCOMPARE(cfg.standardStateByte(), stateByte);
    QCOMPARE(static_cast<int>(cfg.errors.size()), errorCount);
    QCOMPARE(cfg.printHoldSeconds, hold);
    QCOMPARE(found.size(), problems);
}

void TestSimReplies::standardBodyIsTheDatagramWithoutHeader()
{
    // A USB printer returns the body; the decoder reads it behind the reply prefix, of any content.
    SimPrinterConfig cfg;
    cfg.state = QStringLiteral("printing");
    cfg.errors = {0x11B0};
    const QByteArray body = StandardReplyBuilder::body(cfg);
    const QByteArray datagram = StandardReplyBuilder::datagram(cfg);
    // The datagram is exactly the reply prefix followed by the body.
    QCOMPARE(datagram.size(), body.size() + FileContract::kReplyPrefix);
    QCOMPARE(datagram.mid(FileContract::kReplyPrefix), body);

    const QByteArray usbBuffer = FileContract::withReplyPrefix(body);
    StatusDecoder decoder(ProgramKind::Service);
    QVERIFY(decoder.parseRecvBuf(reinterpret_cast<const unsigned char*>(usbBuffer.constData()),
                                 static_cast<unsigned long>(usbBuffer.size())));
    QCOMPARE(getPrinterStatusEnum(decoder.dwStatus), 8);
    QCOMPARE(decoder.vecErrorCode, std::vector<unsigned long>{0x11B0});

    // Every shorter buffer is refused: the layout is complete only with its last item.
    for (int n = 7; n < usbBuffer.size(); ++n) {
        StatusDecoder partial(ProgramKind::Service);
        QVERIFY2(!partial.parseRecvBuf(reinterpret_cast<const unsigned char*>(usbBuffer.constData()),
                                       static_cast<unsigned long>(n)),
                 qPrintable(QString::number(n)));
    }
}

void TestSimReplies::standardLongTextsStayInsideTheDecoder()
{
    // The vendor is clipped to 500 characters and the firmware to 255.
    SimPrinterConfig cfg = SimPrinterConfig::fromText("vendor=" + QByteArray(600, 'v') + "\nfirmware="
                                                      + QByteArray(300, 'f') + "\nerrors=0x10000,0x1106\n");
    QCOMPARE(cfg.vendor.size(), 500);
    QCOMPARE(cfg.firmware.size(), 255);
    const QByteArray datagram = StandardReplyBuilder::datagram(cfg);
    // Even with the longest texts the datagram stays within 2048 bytes.
    QVERIFY(datagram.size() <= 2048);
    StatusDecoder decoder(ProgramKind::Service);
    QVERIFY(decoder.parseRecvBuf(reinterpret_cast<const unsigned char*>(datagram.constData()),
                                 static_cast<unsigned long>(datagram.size())));
    // The decoder keeps only 255 characters of the 500-character vendor.
    QCOMPARE(qstrlen(decoder.szVenderName), 255u);
    QCOMPARE(QByteArray(decoder.szFWVersion), QByteArray(255, 'f'));
    // A code wider than the layout's 16 bits is left out rather than cut.
    QCOMPARE(decoder.vecErrorCode, std::vector<unsigned long>{0x1106});
}

void TestSimReplies::kzFrameStaysOneFrame_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("firstError");
    QTest::addColumn<unsigned>("toner");

    QByteArray many("errors=");
    // 100 errors plus two warnings must still fit one frame.
    for (int i = 0; i < 100; ++i)
        many += "0x11B0,";
    QTest::newRow("many errors") << many + "\nwarnings=0x110D,0x11EA" << 0x11B0 << 50u;
    // Unlike the standard layout, a 32-bit code is kept whole.
    QTest::newRow("wide code") << QByteArray("errors=0x12345678") << 0x12345678 << 50u;
    // 1000 does not fit the toner byte and is clipped to 255.
    QTest::newRow("toner above a byte") << QByteArray("toner=1000") << 0 << 255u;
}

void TestSimReplies::kzFrameStaysOneFrame()
{
    QFETCH(QByteArray, text);
    QFETCH(int, firstError);
    QFETCH(unsigned, toner);

    NPA::CCmd cmd(512);
    QVERIFY(NPA::buildStatusRequest(cmd));
    const QByteArray request(reinterpret_cast<const char*>(cmd.m_pCmdBuf), static_cast<int>(cmd.m_nCmdLength));
    QByteArray sn;
    // isStatusRequest hands back the sequence number, which must be bytes 8 to 11 of the request.
    QVERIFY(NpaReplyBuilder::isStatusRequest(request, &sn));
    QCOMPARE(sn, request.mid(8, 4));

    // The reply echoes that number, so CParse matches it to cmd.
    const QByteArray reply = NpaReplyBuilder::statusReply(sn, SimPrinterConfig::fromText(text));
    QVERIFY(reply.size() <= NpaReplyBuilder::kMaxSingleFrame);
    NPA::CParse parse(cmd, static_cast<unsigned long>(reply.size()));
    memcpy(parse.m_pRecvBuf, reply.constData(), static_cast<size_t>(reply.size()));
    QVERIFY(parse.checkResult(static_cast<unsigned long>(reply.size())));

    const QByteArray buffer = FileContract::withReplyPrefix(reply);
    StatusDecoder tool(ProgramKind::Tool);
    QVERIFY(tool.parseRecvBufKz(reinterpret_cast<const unsigned char*>(buffer.constData()),
                                 static_cast<unsigned long>(buffer.size())));
    QVERIFY(!tool.vecErrorCode.empty());
    QCOMPARE(tool.vecErrorCode.front(), static_cast<unsigned long>(firstError));
    QCOMPARE(tool.dwRemainingToner, static_cast<unsigned long>(toner));
    // The item count covers exactly the items in the frame.
    const int count = static_cast<unsigned char>(reply.at(29));
    int pos = 30;
    for (int i = 0; i < count; ++i) {
        QVERIFY(pos + 3 <= reply.size());
        pos += 3 + static_cast<unsigned char>(reply.at(pos + 2));
    }
    // The last item must end exactly at the end of the frame, with nothing left over.
    QCOMPARE(pos, reply.size());
}

void TestSimReplies::commandFrameCheck()
{
    NPA::CCmd cmd(512);
    QVERIFY(NPA::buildStatusRequest(cmd));
    const QByteArray request(reinterpret_cast<const char*>(cmd.m_pCmdBuf), static_cast<int>(cmd.m_nCmdLength));
    // Every strict prefix and every single flipped byte is refused.
    for (int n = 0; n < request.size(); ++n)
        QVERIFY(!NpaReplyBuilder::isStatusRequest(request.left(n), nullptr));
    for (int i = 0; i < request.size(); ++i) {
        QByteArray bad = request;
        // XOR with 0x40 changes each byte, so every position must be covered by some check.
        bad[i] = static_cast<char>(bad[i] ^ 0x40);
        QVERIFY2(!NpaReplyBuilder::isStatusRequest(bad, nullptr), qPrintable(QString::number(i)));
    }
}

QTEST_GUILESS_MAIN(TestSimReplies)
#include "tst_SimReplies.moc"
