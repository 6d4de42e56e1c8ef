// printer-tool's status reader facing status files that are empty, cut short, larger
// than its buffer, filled with random bytes, deleted or replaced while it runs. A
// reader must keep the last good state for a bad file, decode a good one again as soon
// as it appears. (A file that stays missing: tst_ToolStatusReader.)
#include "FileContract.h"
#include "ReplyFixtures.h"
#include "TestRoot.h"
#include "ToolFiles.h"
#include "StatusFileReader.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

const QString kQueue = QStringLiteral("Office-KL3310");

// A KZ status file: 7 zero bytes, an NPA reply frame with items 6 (state), 9 (error)
// and 29 (toner level, per cent).
QByteArray KzStatusFile(unsigned char state, unsigned short error, unsigned char toner)
{
    return ReplyFixtures::BuildKZ({{6, QByteArray(1, char(state))},
                                   {9, ReplyFixtures::Be16(error)},
                                   {29, QByteArray(2, '\0') + char(toner)}});
}

QByteArray RandomBytes(int size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(4711);  // fixed seed: the same bytes on every run
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

}  // namespace

class TestToolHostileStatusFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void badFileKeepsLastState_data();
    void badFileKeepsLastState();
    void oversizedFileIsReadFromItsStart();

private:
    void writeStatusFile(const QByteArray& content);
    stPrinterState runPass();

    QScopedPointer<TestRoot> m_root;
    SharedPrinterList m_list;
    QScopedPointer<StatusFileReader> m_reader;
};

void TestToolHostileStatusFiles::initTestCase()
{
    m_root.reset(new TestRoot);
    QVERIFY(m_root->isValid());
    QDir().mkpath(m_root->cfgDir());
}

void TestToolHostileStatusFiles::writeStatusFile(const QByteArray& content)
{
    // A new modification time for every write, so the reader never mistakes it for the last one.
    const QString path = FileContract::statusFilePath(kQueue);
    const QDateTime before = QFileInfo(path).lastModified();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.flush();
    file.setFileTime(before.isValid() ? before.addSecs(1) : QDateTime::currentDateTime(),
                     QFileDevice::FileModificationTime);
    file.close();
}

stPrinterState TestToolHostileStatusFiles::runPass()
{
    m_reader->RunPass();
    std::lock_guard<std::mutex> lock(m_list.mutex);
    return m_list.list.at(0).stState;
}

void TestToolHostileStatusFiles::badFileKeepsLastState_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QByteArray>("good");     // decodes: not ready, with a fault
    QTest::addColumn<QByteArray>("content");  // the file under test
    QTest::addColumn<bool>("keeps");          // the decoder refuses it
    QTest::addColumn<QByteArray>("back");     // decodes: ready, no fault

    // The KZ layout has no magic of its own in the file: only an item that runs past
    // the end is refused; other junk decodes into some state.
    const QString kz = QStringLiteral("Varnik KL3310");
    const QByteArray good = KzStatusFile(2, 0x11B0, 60);
    const QByteArray back = KzStatusFile(1, 0, 55);
    QTest::newRow("KZ: item cut in the middle") << kz << good << good.left(good.size() - 2) << true << back;
    QTest::newRow("KZ: empty file") << kz << good << QByteArray() << false << back;
    QTest::newRow("KZ: random bytes") << kz << good << RandomBytes(700) << false << back;
    QTest::newRow("KZ: all 0xff") << kz << good << QByteArray(2048, '\xff') << false << back;
    QTest::newRow("KZ: item count larger than the items") << kz << good << [good]() {
        QByteArray b = good;
        b[36] = 120;
        return b;
    }() << false << back;

    // The standard layout is refused unless it is whole.
    const QString standard = QStringLiteral("Varnik KL2200");
    const QByteArray goodStandard = ToolFiles::standardStatus("state=busy\nerrors=0x11B0\ntoner=100");
    const QByteArray backStandard = ToolFiles::standardStatus("state=ready\ntoner=55");
    QTest::newRow("standard: cut in half") << standard << goodStandard << backStandard.left(backStandard.size() / 2)
                                           << true << backStandard;
    QTest::newRow("standard: empty file") << standard << goodStandard << QByteArray() << true << backStandard;
    QTest::newRow("standard: random bytes") << standard << goodStandard << RandomBytes(700) << true << backStandard;
}

// A file that does not decode keeps the last decoded state and counts as a failed
// read; one that decodes gives a state of the enumeration. Either way the next good
// file shows the truth again.
void TestToolHostileStatusFiles::badFileKeepsLastState()
{
    QFETCH(QString, model);
    QFETCH(QByteArray, good);
    QFETCH(QByteArray, content);
    QFETCH(bool, keeps);
    QFETCH(QByteArray, back);

    m_list.list.clear();
    stPrinterManager entry;
    entry.stInfo.strPrinterName = kQueue;
    entry.stInfo.enType = model;
    entry.stInfo.strURI = QStringLiteral("socket://127.0.44.2:9100");
    m_list.list << entry;
    m_reader.reset(new StatusFileReader);
    m_reader->Init(0, &m_list);

    writeStatusFile(good);
    const stPrinterState before = runPass();
    QVERIFY(before.enCurrentStatus != 3);
    QVERIFY(!before.listError.isEmpty());
    QCOMPARE(before.iFailCount, 0);

    writeStatusFile(content);
    const stPrinterState after = runPass();
    if (keeps) {
        QCOMPARE(after.enCurrentStatus, before.enCurrentStatus);
        QCOMPARE(after.dwRemainingToner, before.dwRemainingToner);
        QCOMPARE(after.listError, before.listError);
        QCOMPARE(after.iFailCount, 1);
    } else {
        QVERIFY(after.enCurrentStatus >= 0 && after.enCurrentStatus <= 12);
        QCOMPARE(after.iFailCount, 0);
    }

    writeStatusFile(back);
    const stPrinterState again = runPass();
    QCOMPARE(again.enCurrentStatus, 3);  // ready
    QCOMPARE(again.dwRemainingToner, std::uint64_t(55));
    QVERIFY(again.listError.isEmpty());
    QCOMPARE(again.iFailCount, 0);
}

void TestToolHostileStatusFiles::oversizedFileIsReadFromItsStart()
{
    m_list.list.clear();
    stPrinterManager entry;
    entry.stInfo.strPrinterName = kQueue;
    m_list.list << entry;
    m_reader.reset(new StatusFileReader);
    m_reader->Init(0, &m_list);

    QByteArray big = KzStatusFile(3, 0, 42);
    big += RandomBytes(1 << 20);  // a megabyte of junk behind the reply
    writeStatusFile(big);
    const stPrinterState state = runPass();
    QCOMPARE(state.enCurrentStatus, 5);  // busy
    QCOMPARE(state.dwRemainingToner, std::uint64_t(42));
}

QTEST_GUILESS_MAIN(TestToolHostileStatusFiles)
#include "tst_tool_hostile_status_files.moc"
