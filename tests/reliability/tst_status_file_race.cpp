// printer-tool reads a printer's status file while printer-service may be replacing it.
// A reader must only ever see a whole reply, the old one or the new one: an empty or
// half-written file would be decoded into a wrong state, and when its modification time
// equals that of the finished file the tool would keep that wrong state.
#include "ReplyFixtures.h"
#include "TestRoot.h"
#include "StatusPoller.h"

#include <QtTest>

#include <atomic>
#include <thread>

class TestStatusFileRace : public QObject
{
    Q_OBJECT

private slots:
    void readerSeesOnlyWholeReplies();
};

void TestStatusFileRace::readerSeesOnlyWholeReplies()
{
    TestRoot root;
    QVERIFY(root.isValid());

    StatusPoller worker;
    stPrinterManager entry;
    entry.stInfo.strPrinterName = QStringLiteral("Race-KL3310");
    entry.stInfo.enType = QStringLiteral("Varnik KL3310");
    entry.stInfo.iConnectType = ConnectionType::Network;
    worker.SetCurrentPrinter(entry);

    // Two KZ replies of different lengths (7 zero bytes, then the frame).
    const QByteArray replyA = ReplyFixtures::BuildKZ({{6, QByteArray(1, '\x01')}});
    const QByteArray replyB = ReplyFixtures::BuildKZ({{6, QByteArray(1, '\x01')}, {29, QByteArray::fromHex("000050")}});
    const QString path = root.cfgDir() + QStringLiteral("Race-KL3310.dat");
    QCOMPARE(worker.CheckPrinterStatus_UDP_KZ(reinterpret_cast<const unsigned char*>(replyA.constData()),
                                              static_cast<unsigned long>(replyA.size())), 0);
    QVERIFY(QFile::exists(path));

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::thread reader([&]() {
        while (!stop) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray content = file.readAll();
            ++reads;
            if (content != replyA && content != replyB)
                ++torn;
        }
    });
    for (int i = 0; i < 3000; ++i) {
        const QByteArray& reply = (i % 2 == 0) ? replyB : replyA;
        worker.CheckPrinterStatus_UDP_KZ(reinterpret_cast<const unsigned char*>(reply.constData()),
                                         static_cast<unsigned long>(reply.size()));
    }
    stop = true;
    reader.join();
    QVERIFY(reads > 0);
    QCOMPARE(torn.load(), 0);
}

QTEST_GUILESS_MAIN(TestStatusFileRace)
#include "tst_status_file_race.moc"
