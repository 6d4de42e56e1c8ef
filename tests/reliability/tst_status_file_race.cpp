// printer-tool reads a printer's status file while printer-service may be replacing it.
// A reader must only ever see a whole reply, the old one or the new one: an empty or
// half-written file would be decoded into a wrong state, and when its modification time
// equals that of the finished file the tool would keep that wrong state.
#include "FileContract.h"
#include "PollerFixtures.h"
#include "ReplyFixtures.h"
#include "TestRoot.h"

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

    // A KZ network printer whose link answers with two replies of different lengths in
    // turn (7 zero bytes, then the frame).
    const QByteArray replyA = ReplyFixtures::BuildKZ({{6, QByteArray(1, '\x01')}});
    const QByteArray replyB = ReplyFixtures::BuildKZ({{6, QByteArray(1, '\x01')}, {29, QByteArray::fromHex("000050")}});
    LinkScript script;
    script.layout = ReplyLayout::KZ;
    script.frameStamp = true;
    SharedPrinterList shared;
    shared.list << NetworkEntry(QStringLiteral("Race-KL3310"), QStringLiteral("127.0.0.1"), QStringLiteral("Varnik KL3310"));
    FastPoller worker(nullptr, script.factory(), QueryEveryPass());
    worker.Init(0, &shared);

    const QString path = FileContract::statusFilePath(QStringLiteral("Race-KL3310"));
    script.add(replyA);
    QVERIFY(!worker.RunPass());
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
        script.add((i % 2 == 0) ? replyB : replyA);
        worker.RunPass();
    }
    stop = true;
    reader.join();
    QCOMPARE(script.queries, 3001);
    QVERIFY(reads > 0);
    QCOMPARE(torn.load(), 0);
}

QTEST_GUILESS_MAIN(TestStatusFileRace)
#include "tst_status_file_race.moc"
