// printer-tool's status reader facing status files that are empty, cut short, larger
// than its buffer, filled with random bytes, deleted or replaced while it runs. A
// reader must keep the last good state for a bad file, decode a good one again as soon
// as it appears, and show the printer off-line only after the file has stayed missing.
#include "FileContract.h"
#include "ReplyFixtures.h"
#include "TestRoot.h"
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
    void missingFileTurnsOfflineAfterElevenPasses();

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
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("keeps");  // the decoder refuses the file

    // The KZ layout has no magic of its own in the file: only an item that runs past
    // the end is refused; other junk decodes into some state.
    const QByteArray good = KzStatusFile(2, 0x11B0, 60);
    QTest::newRow("item cut in the middle") << good.left(good.size() - 2) << true;
    QTest::newRow("empty file") << QByteArray() << false;
    QTest::newRow("random bytes") << RandomBytes(700) << false;
    QTest::newRow("all 0xff") << QByteArray(2048, '\xff') << false;
    QTest::newRow("item count larger than the items") << [good]() {
        QByteArray b = good;
        b[36] = 120;
        return b;
    }() << false;
}

// A file that does not decode keeps the last decoded state; one that decodes gives a
// state of the enumeration. Either way the next good file shows the truth again.
void TestToolHostileStatusFiles::badFileKeepsLastState()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, keeps);

    m_list.list.clear();
    stPrinterManager entry;
    entry.stInfo.strPrinterName = kQueue;
    entry.stInfo.strURI = QStringLiteral("socket://127.0.44.2:9100");
    m_list.list << entry;
    m_reader.reset(new StatusFileReader);
    m_reader->Init(0, &m_list);

    writeStatusFile(KzStatusFile(2, 0x11B0, 60));
    const stPrinterState good = runPass();
    QCOMPARE(good.enCurrentStatus, 4);  // initialising
    QCOMPARE(good.dwRemainingToner, std::uint64_t(60));
    QCOMPARE(good.listError, QList<enErrorStatus>{static_cast<enErrorStatus>(34)});

    writeStatusFile(content);
    const stPrinterState after = runPass();
    if (keeps) {
        QCOMPARE(after.enCurrentStatus, good.enCurrentStatus);
        QCOMPARE(after.dwRemainingToner, good.dwRemainingToner);
        QCOMPARE(after.listError, good.listError);
        QCOMPARE(after.iFailCount, 1);
    } else {
        QVERIFY(after.enCurrentStatus >= 0 && after.enCurrentStatus <= 12);
        QCOMPARE(after.iFailCount, 0);
    }

    writeStatusFile(KzStatusFile(1, 0, 55));
    const stPrinterState back = runPass();
    QCOMPARE(back.enCurrentStatus, 3);  // ready
    QCOMPARE(back.dwRemainingToner, std::uint64_t(55));
    QVERIFY(back.listError.isEmpty());
    QCOMPARE(back.iFailCount, 0);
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

void TestToolHostileStatusFiles::missingFileTurnsOfflineAfterElevenPasses()
{
    m_list.list.clear();
    stPrinterManager entry;
    entry.stInfo.strPrinterName = kQueue;
    m_list.list << entry;
    m_reader.reset(new StatusFileReader);
    m_reader->Init(0, &m_list);

    writeStatusFile(KzStatusFile(1, 0, 70));
    QCOMPARE(runPass().enCurrentStatus, 3);
    QVERIFY(QFile::remove(FileContract::statusFilePath(kQueue)));
    for (int pass = 1; pass <= 10; ++pass)
        QCOMPARE(runPass().enCurrentStatus, 3);
    QCOMPARE(runPass().enCurrentStatus, static_cast<int>(PRINTER_STATUS_OFFLINE));

    // Back again: the off-line reader reads it at once.
    writeStatusFile(KzStatusFile(1, 0, 70));
    QCOMPARE(runPass().enCurrentStatus, 3);
}

QTEST_GUILESS_MAIN(TestToolHostileStatusFiles)
#include "tst_tool_hostile_status_files.moc"
