// When the status worker rewrites a printer's status file: only when the reply reports
// something new. A KZ network reply carries the request's sequence number (the time in
// seconds) and a CRC over it, so those bytes alone must not count as a change.
#include "PollerFixtures.h"
#include "ReplyFixtures.h"
#include "TestRoot.h"

#include <QFile>
#include <QtTest>

namespace {

enum Handler
{
    Standard,
    UsbKz,
    UdpKz
};

// 7 zero bytes, then a KZ reply frame: magic, CRC, sequence number, length, kind, result 0,
// one state item (type 6) with the given value. The CRC is the given one, not the frame's.
QByteArray KzReply(quint32 crc, quint32 sequence, char state)
{
    QByteArray reply = ReplyFixtures::BuildKZ({{6, QByteArray(1, state)}});
    reply.replace(ReplyFixtures::kDecoderPrefix + 4, 8, ReplyFixtures::Be32(crc) + ReplyFixtures::Be32(sequence));
    reply[ReplyFixtures::kDecoderPrefix + 18] = char(0x71);
    return reply;
}

// A standard-layout reply that is long enough to decode, with one changeable state byte.
QByteArray StandardReply(char state)
{
    ReplyFixtures::StandardReply reply;
    reply.product = "KL4410";
    reply.serial = "SN1";
    reply.firmware.clear();
    reply.status = quint8(state);
    return ReplyFixtures::BuildStandard(reply);
}

// What a printer's link says of its replies, by the way it is reached.
void Configure(LinkScript& script, Handler handler)
{
    script.way = handler == UsbKz ? PrinterLink::Way::Usb : PrinterLink::Way::Network;
    script.layout = handler == Standard ? ReplyLayout::Standard : ReplyLayout::KZ;
    script.frameStamp = handler == UdpKz;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestStatusFileWrites : public QObject
{
    Q_OBJECT

private slots:
    void secondReply_data();
    void secondReply();
};

void TestStatusFileWrites::secondReply_data()
{
    QTest::addColumn<int>("handler");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("rewritten");

    QTest::newRow("standard, same bytes") << int(Standard) << StandardReply(3) << StandardReply(3) << false;
    QTest::newRow("standard, state changed") << int(Standard) << StandardReply(3) << StandardReply(5) << true;
    QTest::newRow("kz udp, same bytes") << int(UdpKz) << KzReply(1, 100, 1) << KzReply(1, 100, 1) << false;
    QTest::newRow("kz udp, only sequence number and crc differ")
        << int(UdpKz) << KzReply(0x11111111, 100, 1) << KzReply(0x22222222, 101, 1) << false;
    QTest::newRow("kz udp, state changed") << int(UdpKz) << KzReply(1, 100, 1) << KzReply(2, 101, 2) << true;
    QTest::newRow("kz udp, state changed, same stamp") << int(UdpKz) << KzReply(1, 100, 1) << KzReply(1, 100, 2)
                                                       << true;
    QTest::newRow("kz udp, longer reply") << int(UdpKz) << KzReply(1, 100, 1) << KzReply(1, 100, 1) + '\0'
                                          << true;
    QTest::newRow("kz udp, magic differs") << int(UdpKz) << KzReply(1, 100, 1)
                                           << QByteArray(KzReply(1, 100, 1)).replace(7, 4, "XMCS") << true;
    // Over USB the frame carries no stamp of ours: every byte counts.
    QTest::newRow("kz usb, only bytes 11 to 18 differ")
        << int(UsbKz) << KzReply(0x11111111, 100, 1) << KzReply(0x22222222, 101, 1) << true;
}

void TestStatusFileWrites::secondReply()
{
    QFETCH(int, handler);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, rewritten);

    TestRoot root;
    QVERIFY(root.isValid());
    LinkScript script;
    Configure(script, Handler(handler));
    SharedPrinterList shared;
    shared.list << NetworkEntry(QStringLiteral("Writes-KL3310"), QStringLiteral("127.0.0.1"),
                                QStringLiteral("Varnik KL3310"));
    FastPoller worker(nullptr, script.factory(), QueryEveryPass());
    worker.Init(0, &shared);
    const QString path = root.cfgDir() + QStringLiteral("Writes-KL3310.dat");

    script.add(first);
    QVERIFY(!worker.RunPass());
    QCOMPARE(StateAt(shared).iFailCount, 0);
    QCOMPARE(ReadFile(path), first);
    // Mark the file: a rewrite replaces the mark, a skipped write leaves it.
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("mark");
    }
    script.add(second);
    QVERIFY(!worker.RunPass());
    QCOMPARE(StateAt(shared).iFailCount, 0);
    QCOMPARE(ReadFile(path), rewritten ? second : QByteArray("mark"));

    // A deleted file is written again even when nothing changed.
    QVERIFY(QFile::remove(path));
    script.add(second);
    QVERIFY(!worker.RunPass());
    QCOMPARE(ReadFile(path), second);
    QCOMPARE(script.queries, 3);
}

QTEST_GUILESS_MAIN(TestStatusFileWrites)
#include "tst_status_file_writes.moc"
