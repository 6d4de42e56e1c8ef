// The status worker's reply handling, status files, cadences and write-back.
#include "PrinterAddresses.h"
#include "ReplyFixtures.h"
#include "TestRoot.h"
#include "StatusPoller.h"
#include "VarnikPaths.h"

#include <QFile>
#include <QtTest>

#include <functional>

namespace {

class FastWorker : public StatusPoller
{
public:
    int sleptMs = 0;
    std::function<void()> onSleep;

protected:
    void SleepMs(int ms) override
    {
        sleptMs += ms;
        if (onSleep)
            onSleep();
    }
};

stPrinterManager Printer(const QString& name, int connectType, int status)
{
    stPrinterManager entry;
    entry.stInfo.strPrinterName = name;
    entry.stInfo.enType = QStringLiteral("Varnik KL2200");
    entry.stInfo.iConnectType = static_cast<ConnectionType>(connectType);
    entry.stInfo.strPort = connectType == 1 ? QStringLiteral("Varnik/KL2200?serial=1") : PrinterAddresses::at(6, 9);
    entry.stInfo.strURI = QStringLiteral("socket://") + PrinterAddresses::at(6, 9);
    entry.stState.enCurrentStatus = status;
    entry.bNeedStatus = true;
    return entry;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const unsigned char* Bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

}  // namespace

class TestStatusWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void statusFileWrittenOnlyOnChange();
    void replyThatDoesNotDecode();
    void usbKzPreCheck_data();
    void usbKzPreCheck();
    void unsafeQueueNameWritesNoFile();
    void cadence_data();
    void cadence();
    void writeBackOnlyToTheSamePrinter();
    void lateReplyOfARemovedPrinterWritesNoFile();
    void idleOutsideTheList();

private:
    TestRoot m_root;
};

void TestStatusWorker::initTestCase()
{
    QVERIFY(m_root.isValid());
    qputenv("CUPS_SERVER", "/nonexistent/cups.sock");
}

void TestStatusWorker::statusFileWrittenOnlyOnChange()
{
    StatusPoller worker;
    worker.SetCurrentPrinter(Printer("Std", 2, PRINTER_STATUS_OFFLINE));
    const QString path = VarnikPaths::StatusFile("Std");
    QFile::remove(path);

    ReplyFixtures::StandardReply reply;
    reply.errors = {0x11B0};
    const QByteArray first = ReplyFixtures::BuildStandard(reply);
    QCOMPARE(worker.CheckPrinterStatus(Bytes(first), first.size()), 0);
    QCOMPARE(ReadFile(path), first);
    QCOMPARE(worker.CurrentPrinter().stState.listError, QList<enErrorStatus>{ERROR_PAPER_JAM_INSIDE});

    // The same reply again: the file is left alone (marked so that a rewrite shows).
    m_root.writeFile("cfg/Std.dat", "marker");
    QCOMPARE(worker.CheckPrinterStatus(Bytes(first), first.size()), 0);
    QCOMPARE(ReadFile(path), QByteArray("marker"));

    // One byte changed, one byte longer: rewritten.
    QByteArray changed = first;
    changed[changed.size() - 1] = char(changed.at(changed.size() - 1) ^ 1);
    QVERIFY(worker.CheckPrinterStatus(Bytes(changed), changed.size()) >= -1);
    QCOMPARE(ReadFile(path), changed);
    const QByteArray longer = first + '\0';
    QCOMPARE(worker.CheckPrinterStatus(Bytes(longer), longer.size()), 0);
    QCOMPARE(ReadFile(path), longer);

    // Deleted: recreated by the next reply even though it did not change.
    QFile::remove(path);
    QCOMPARE(worker.CheckPrinterStatus(Bytes(longer), longer.size()), 0);
    QCOMPARE(ReadFile(path), longer);
}

void TestStatusWorker::replyThatDoesNotDecode()
{
    StatusPoller worker;
    worker.SetCurrentPrinter(Printer("Cut", 2, PRINTER_STATUS_BUSY));
    const QByteArray cut = ReplyFixtures::BuildStandard({}).left(20);
    QCOMPARE(worker.CheckPrinterStatus(Bytes(cut), cut.size()), -1);
    QCOMPARE(ReadFile(VarnikPaths::StatusFile("Cut")), cut);  // the file is still published
    QCOMPARE(worker.CurrentPrinter().stState.enCurrentStatus, int(PRINTER_STATUS_BUSY));
}

void TestStatusWorker::usbKzPreCheck_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("status");

    const QVector<ReplyFixtures::KZItem> busy{{6, QByteArray(1, '\x03'), -1}};
    QTest::newRow("accepted") << ReplyFixtures::BuildKZ(busy) << 0 << int(PRINTER_STATUS_BUSY);
    QByteArray refused = ReplyFixtures::BuildKZ(busy);
    refused[35] = 1;
    QTest::newRow("result byte not 0") << refused << -1 << int(PRINTER_STATUS_OFFLINE);
    QByteArray badMagic = ReplyFixtures::BuildKZ(busy);
    badMagic[7] = 'X';
    QTest::newRow("no magic") << badMagic << -1 << int(PRINTER_STATUS_OFFLINE);
    QTest::newRow("short reply passes unchecked") << QByteArray(7 + 20, '\0') << 0 << int(PRINTER_STATUS_UNKNOWN);
    QTest::newRow("30 bytes without a result byte") << QByteArray(7, '\0') + "VMCS" + QByteArray(19, '\0') << 0
                                                     << int(PRINTER_STATUS_UNKNOWN);
}

void TestStatusWorker::usbKzPreCheck()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, result);
    QFETCH(int, status);
    const QString path = VarnikPaths::StatusFile("Kz");
    QFile::remove(path);

    StatusPoller worker;
    worker.SetCurrentPrinter(Printer("Kz", 1, PRINTER_STATUS_OFFLINE));
    QCOMPARE(worker.CheckPrinterStatus_USB_KZ(Bytes(reply), reply.size()), result);
    QCOMPARE(worker.CurrentPrinter().stState.enCurrentStatus, status);
    QCOMPARE(QFile::exists(path), result == 0);
    if (result == 0) {
        QCOMPARE(worker.CurrentPrinter().stState.iNumberOfError, 1);
        QVERIFY(worker.CurrentPrinter().stState.listError.isEmpty());
    }
}

void TestStatusWorker::unsafeQueueNameWritesNoFile()
{
    StatusPoller worker;
    worker.SetCurrentPrinter(Printer("../escape", 2, PRINTER_STATUS_OFFLINE));
    const QByteArray reply = ReplyFixtures::BuildStandard({});
    QCOMPARE(worker.CheckPrinterStatus(Bytes(reply), reply.size()), 0);
    QVERIFY(!QFile::exists(m_root.root() + "escape.dat"));
    QCOMPARE(worker.CurrentPrinter().stState.enCurrentStatus, int(PRINTER_STATUS_READY));
}

void TestStatusWorker::cadence_data()
{
    QTest::addColumn<int>("connectType");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("query");
    QTest::addColumn<int>("sleepMs");

    QTest::newRow("USB") << 1 << int(PRINTER_STATUS_READY) << true << 1500;
    QTest::newRow("network off-line") << 2 << int(PRINTER_STATUS_OFFLINE) << true << 10000;
    QTest::newRow("network busy") << 2 << int(PRINTER_STATUS_BUSY) << true << 1000;
    QTest::newRow("network ready, queue not printing") << 2 << int(PRINTER_STATUS_READY) << false << 100;
}

void TestStatusWorker::cadence()
{
    QFETCH(int, connectType);
    QFETCH(int, status);
    QFETCH(bool, query);
    QFETCH(int, sleepMs);
    SharedPrinterList shared;
    shared.list << Printer("P", connectType, status);
    StatusPoller worker;
    worker.Init(0, &shared);
    int ms = 0;
    QCOMPARE(worker.CheckNeedStatus(ms), query);
    QCOMPARE(ms, sleepMs);
}

void TestStatusWorker::lateReplyOfARemovedPrinterWritesNoFile()
{
    SharedPrinterList shared;
    shared.list << Printer("Leaving", 2, PRINTER_STATUS_BUSY);
    StatusPoller worker;
    worker.Init(0, &shared);
    worker.SetCurrentPrinter(shared.list[0]);
    const QByteArray reply = ReplyFixtures::BuildStandard(ReplyFixtures::StandardReply());
    QCOMPARE(worker.CheckPrinterStatus(Bytes(reply), reply.size()), 0);
    QVERIFY(QFile::exists(VarnikPaths::StatusFile("Leaving")));

    // The list moved on while a query was under way and the cycle removed the old file: the
    // reply that comes in afterwards must not bring it back.
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.list[0] = Printer("Arriving", 2, PRINTER_STATUS_BUSY);
    }
    QFile::remove(VarnikPaths::StatusFile("Leaving"));
    ReplyFixtures::StandardReply jam;
    jam.errors = {0x11B0};
    const QByteArray late = ReplyFixtures::BuildStandard(jam);
    QCOMPARE(worker.CheckPrinterStatus(Bytes(late), late.size()), 0);
    QVERIFY(!QFile::exists(VarnikPaths::StatusFile("Leaving")));
    QVERIFY(!QFile::exists(VarnikPaths::StatusFile("Arriving")));
}

void TestStatusWorker::writeBackOnlyToTheSamePrinter()
{
    SharedPrinterList shared;
    shared.list << Printer("Old", 2, PRINTER_STATUS_BUSY);
    FastWorker worker;
    worker.Init(0, &shared);

    // Nobody answers at the address: one failure, written back to the same printer.
    QVERIFY(!worker.RunPass());
    QCOMPARE(shared.list[0].stState.iFailCount, 1);

    // The position changes to another printer while the pass runs: no write-back.
    worker.onSleep = [&] {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.list[0] = Printer("New", 2, PRINTER_STATUS_BUSY);
        shared.list[0].bNeedStatus = false;
    };
    QVERIFY(!worker.RunPass());
    QCOMPARE(shared.list[0].stInfo.strPrinterName, QStringLiteral("New"));
    QCOMPARE(shared.list[0].stState.iFailCount, 0);
    QVERIFY(!shared.list[0].bNeedStatus);
    worker.onSleep = nullptr;

    // The next pass adopts the new printer; bNeedStatus false skips its query.
    QVERIFY(!worker.RunPass());
    QCOMPARE(worker.CurrentPrinter().stInfo.strPrinterName, QStringLiteral("New"));
    QCOMPARE(shared.list[0].stState.iFailCount, 0);

    worker.RequestQuit();
    QVERIFY(worker.RunPass());
}

void TestStatusWorker::idleOutsideTheList()
{
    SharedPrinterList shared;
    shared.list << Printer("Only", 2, PRINTER_STATUS_BUSY);
    FastWorker worker;
    worker.Init(3, &shared);
    QVERIFY(!worker.RunPass());
    QCOMPARE(worker.sleptMs, 1000);
    QCOMPARE(shared.list[0].stState.iFailCount, 0);
    QVERIFY(worker.CurrentPrinter().stInfo.strPrinterName.isEmpty());
}

QTEST_GUILESS_MAIN(TestStatusWorker)
#include "tst_status_worker.moc"
