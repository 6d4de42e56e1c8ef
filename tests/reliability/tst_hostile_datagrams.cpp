// Network status replies that a broken or hostile peer could send: nothing, empty,
// short, junk, frames with a wrong CRC, sequence number or result, datagrams longer than
// the receive buffer, and answers from a stranger's address. Runs the service's network
// link and status worker against a scripted printer on a loopback address and checks the
// result code, the status file, the decoded state and the log line that explains a refusal.
#include "FileContract.h"
#include "PrinterAddresses.h"
#include "FakeUdpPrinter.h"
#include "LogOptions.h"
#include "PollerFixtures.h"
#include "ReplyFixtures.h"
#include "TestRoot.h"
#include "DebugLog.h"

#include <QtTest>

namespace {

// Both addresses come from the same helper and differ only in the second argument, so the stranger
// is a different loopback host from the printer.
const QString kPrinter = PrinterAddresses::at(42, 2);
const QString kStranger = PrinterAddresses::at(42, 9);

// Each value picks one scripted answer in Answer(); kzReply_data pairs it with the code and status
// file that the pass must produce.
enum class Reply
{
    None,
    Empty,
    Seven,
    EightJunk,
    Valid,
    WrongCrc,
    WrongSn,
    Refused,
    Size2048,
    Size2049,
    Size3000,
    StrangerFirst,
    StrangerOnly
};

// This wrapper takes the size before the state value, so a call with 60 and 3 asks for a 60-byte
// frame with state 3.
QByteArray NpaReply(const QByteArray& request, int size, unsigned char stateValue, unsigned char result = 0)
{
    return ReplyFixtures::KZDatagram(request, stateValue, size, result);
}

QList<FakeReply> Answer(Reply kind, const QByteArray& request)
{
    switch (kind) {
    case Reply::None:
        return {};
    case Reply::Empty:
        return {{QByteArray(), QString()}};
    case Reply::Seven:
        // Size 0 adds no padding, and the first 7 bytes of that frame are sent.
        return {{NpaReply(request, 0, 3).left(7), QString()}};
    case Reply::EightJunk:
        // Eight bytes that are all 0xff are expected to be logged as "Invalid memory or memory
        // size.".
        return {{QByteArray::fromHex("ffffffffffffffff"), QString()}};
    case Reply::Valid:
        // The status file is expected to hold 67 bytes: the 60-byte frame after a 7-byte prefix.
        return {{NpaReply(request, 60, 3), QString()}};
    case Reply::WrongCrc: {
        QByteArray frame = NpaReply(request, 60, 3);
        // Byte 5 lies among the CRC bytes 4 to 7, so flipping one bit there breaks only the
        // checksum.
        frame[5] = static_cast<char>(frame.at(5) ^ 0x01);
        return {{frame, QString()}};
    }
    case Reply::WrongSn: {
        QByteArray wrong = request;
        // The frame echoes bytes 8 to 11 of the request, so a copy with one bit flipped in byte 11
        // gives a reply with the wrong sequence number and a CRC that still matches.
        wrong[11] = static_cast<char>(wrong.at(11) ^ 0x01);
        return {{NpaReply(wrong, 60, 3), QString()}};
    }
    case Reply::Refused:
        // A result byte of 1 is expected to be logged as "return value is NOT 0!".
        return {{NpaReply(request, 60, 3, 1), QString()}};
    case Reply::Size2048:
        // 2048 bytes is the largest reply taken; the status file then holds 2048 + 7 = 2055 bytes.
        return {{NpaReply(request, 2048, 3), QString()}};
    case Reply::Size2049:
        return {{NpaReply(request, 2049, 3), QString()}};
    case Reply::Size3000:
        return {{NpaReply(request, 3000, 3), QString()}};
    case Reply::StrangerFirst:
        // The stranger sends state 1 first and the printer sends state 3 after it; the row expects
        // the pass to succeed, so the stranger's datagram must be passed over.
        return {{NpaReply(request, 60, 1), kStranger}, {NpaReply(request, 60, 3), QString()}};
    case Reply::StrangerOnly:
        return {{NpaReply(request, 60, 1), kStranger}};
    }
    // A value outside the enum gets no reply.
    return {};
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so the size comparison fails instead of the
    // test stopping.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Needed so that Reply can be a QFETCH column.
Q_DECLARE_METATYPE(Reply)

class TestHostileDatagrams : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void kzReply_data();
    void kzReply();
    void standardReplyLongerThanTheBuffer_data();
    void standardReplyLongerThanTheBuffer();
    void emptyAddressSendsNothing();

private:
    QScopedPointer<TestRoot> m_root;
};

void TestHostileDatagrams::initTestCase()
{
    // The TestRoot lives for the whole test case, and every row runs inside it.
    m_root.reset(new TestRoot);
    QVERIFY(m_root->isValid());
    // Logging goes to the service's location, so each row can read its own lines from
    // CurrentLogFileName().
    SetLogLocation(LogOptions::ServiceLocation());
    SetLogEnable(true);
}

void TestHostileDatagrams::kzReply_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<int>("code");
    // A size of -1, together with code -5, marks a refused reply; an empty logText means no
    // refusal line is checked.
    QTest::addColumn<int>("fileSize");  // -1: no status file
    QTest::addColumn<QString>("logText");

    QTest::newRow("no reply") << Reply::None << -5 << -1 << QString();
    QTest::newRow("empty datagram") << Reply::Empty << -5 << -1 << QString();
    QTest::newRow("7 bytes") << Reply::Seven << -5 << -1 << QString();
    QTest::newRow("8 bytes of junk") << Reply::EightJunk << -5 << -1 << QStringLiteral("Invalid memory or memory size.");
    QTest::newRow("valid frame") << Reply::Valid << 0 << 67 << QString();
    QTest::newRow("wrong CRC") << Reply::WrongCrc << -5 << -1 << QStringLiteral("CRC is incorrect.");
    QTest::newRow("wrong sequence number") << Reply::WrongSn << -5 << -1 << QStringLiteral("SN is incorrect.");
    QTest::newRow("result byte 1") << Reply::Refused << -5 << -1 << QStringLiteral("return value is NOT 0!");
    QTest::newRow("2048 bytes") << Reply::Size2048 << 0 << 2055 << QString();
    // Longer than the receive buffer: refused, not cut to a part that happens to check out.
    const QString tooLong = QStringLiteral("longer than the 2048-byte receive buffer");
    QTest::newRow("2049 bytes") << Reply::Size2049 << -5 << -1 << tooLong;
    QTest::newRow("3000 bytes") << Reply::Size3000 << -5 << -1 << tooLong;
    QTest::newRow("stranger answers first") << Reply::StrangerFirst << 0 << 67 << QString();
    QTest::newRow("only a stranger answers") << Reply::StrangerOnly << -5 << -1 << QString();
}

void TestHostileDatagrams::kzReply()
{
    QFETCH(Reply, reply);
    QFETCH(int, code);
    QFETCH(int, fileSize);
    QFETCH(QString, logText);

    FakeUdpPrinter printer;
    // Each request from the service is answered by Answer() with the row's kind.
    QVERIFY(printer.start(kPrinter, [reply](const QByteArray& request, int) { return Answer(reply, request); }));

    const QString statusFile = FileContract::statusFilePath(QStringLiteral("Office-KL3310"));
    // A stale file from an earlier row would make a refused pass look accepted.
    QFile::remove(statusFile);
    // Only the log lines written after this size belong to this row's pass.
    const qint64 logStart = QFileInfo(CurrentLogFileName()).size();

    SharedPrinterList shared;
    shared.list << NetworkEntry(QStringLiteral("Office-KL3310"), kPrinter, QStringLiteral("Varnik KL3310"));
    FastPoller worker;
    worker.Init(0, &shared);
    // Every row expects false from RunPass(), whether the reply was taken or refused.
    QVERIFY(!worker.RunPass());
    // Exactly one request per pass: a refused or missing reply gets no second try.
    QCOMPARE(printer.requestCount(), 1);

    if (fileSize < 0) {
        QVERIFY(!QFile::exists(statusFile));
        // A refused pass marks the printer offline and counts a single failure.
        QCOMPARE(StateAt(shared).enCurrentStatus, static_cast<int>(PRINTER_STATUS_OFFLINE));
        QCOMPARE(StateAt(shared).iFailCount, 1);
    } else {
        const QByteArray content = ReadAll(statusFile);
        QCOMPARE(content.size(), fileSize);
        // The file starts with the reply prefix, and the frame's "VMCS" begins at offset 7.
        QCOMPARE(content.left(FileContract::kReplyPrefix), FileContract::withReplyPrefix(QByteArray()));
        QCOMPARE(content.mid(7, 4), QByteArray("VMCS"));
        QCOMPARE(StateAt(shared).enCurrentStatus, 5);  // the printer's own answer: busy
        QCOMPARE(StateAt(shared).iFailCount, 0);
    }
    const QByteArray passLog = ReadAll(CurrentLogFileName()).mid(static_cast<int>(logStart));
    // The "connect ... fail" line must appear exactly when the expected code is nonzero.
    QCOMPARE(passLog.contains("connect Office-KL3310 fail, ret = " + QByteArray::number(code)), code != 0);
    if (!logText.isEmpty()) {
        const QByteArray log = ReadAll(CurrentLogFileName()).mid(static_cast<int>(logStart));
        QVERIFY2(log.contains(logText.toLatin1()), log.constData());
        // Oversize datagrams are refused at the receive step, so they log only the buffer message
        // and never the CheckResult line.
        if (reply != Reply::Size2049 && reply != Reply::Size3000)
            QVERIFY(log.contains("CheckResult failed: Invalid response data."));
    }
}

void TestHostileDatagrams::standardReplyLongerThanTheBuffer_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("code");
    QTest::newRow("2048 bytes") << 2048 << 0;
    QTest::newRow("2049 bytes") << 2049 << -5;
    QTest::newRow("65000 bytes") << 65000 << -5;
}

// The ordinary family's reply goes through the same receive: a longer datagram is
// refused before the decoder sees any of it.
void TestHostileDatagrams::standardReplyLongerThanTheBuffer()
{
    QFETCH(int, size);
    QFETCH(int, code);
    FakeUdpPrinter printer;
    // The reply is 0x01 bytes, with no frame at all, so only its size decides the outcome.
    QVERIFY(printer.start(kPrinter, [size](const QByteArray&, int) {
        return QList<FakeReply>{{QByteArray(size, '\x01'), QString()}};
    }));
    const stPrinterManager entry = NetworkEntry(QStringLiteral("Office-Std"), kPrinter, QStringLiteral("Varnik KL2200"));
    // The link is queried directly, without the status worker.
    const LinkReply reply = PrinterLink::forPrinter(entry.stInfo)->query();
    QCOMPARE(reply.code, code);
    // An accepted reply comes back whole; a refused one is not checked for bytes.
    if (code == 0)
        QCOMPARE(reply.bytes.size(), size);  // taken whole; the decoder judges the junk
    QCOMPARE(printer.requestCount(), 1);
}

void TestHostileDatagrams::emptyAddressSendsNothing()
{
    FakeUdpPrinter printer;
    QVERIFY(printer.start(kPrinter, [](const QByteArray& request, int) { return Answer(Reply::Valid, request); }));
    // Both model families are expected to refuse an empty address with code -1, both for a query
    // and for a cancel.
    for (const char* model : {"Varnik KL3310", "Varnik KL2200"}) {
        const std::unique_ptr<PrinterLink> link =
            PrinterLink::forPrinter(NetworkEntry(QStringLiteral("Nowhere"), QString(), QLatin1String(model)).stInfo);
        QCOMPARE(link->query().code, -1);
        QCOMPARE(link->sendCancel().code, -1);
    }
    // A barrier: a query to the printer's own address is answered only after every
    // datagram sent before it has arrived, so it must be the first one the printer saw.
    const std::unique_ptr<PrinterLink> listed = PrinterLink::forPrinter(
        NetworkEntry(QStringLiteral("Office"), kPrinter, QStringLiteral("Varnik KL3310")).stInfo);
    // It is answered with code 0, and the count of 1 proves that none of the empty-address calls
    // reached the printer.
    QCOMPARE(listed->query().code, 0);
    QCOMPARE(printer.requestCount(), 1);
}

QTEST_GUILESS_MAIN(TestHostileDatagrams)
#include "tst_hostile_datagrams.moc"
