// The status worker's passes through a scripted link: status files, decoding, failures,
// the schedule's cadences, the link's life and the write-back.
#include "FileContract.h"
#include "PollerFixtures.h"
#include "PrinterAddresses.h"
#include "PrinterUsbLink.h"
#include "ReplyFixtures.h"
#include "TestRoot.h"
#include "VarnikPaths.h"

#include <QFile>
#include <QtTest>

Q_DECLARE_METATYPE(PrinterLink::Way)

namespace {

stPrinterManager Printer(const QString& name, int status)
{
    return NetworkEntry(name, PrinterAddresses::at(6, 9), QStringLiteral("Varnik KL2200"), status);
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestStatusWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void statusFileWrittenOnlyOnChange();
    void replyThatDoesNotDecode();
    void usbKzFrameCheck_data();
    void usbKzFrameCheck();
    void kzReplyReadAsTheDesktopShowsIt();
    void unsafeQueueNameWritesNoFile();
    void passFollowsTheSchedule_data();
    void passFollowsTheSchedule();
    void writeBackOnlyToTheSamePrinter();
    void lateReplyOfARemovedPrinterWritesNoFile();
    void idleOutsideTheList();
    void linksByConnectionAndFamily_data();
    void linksByConnectionAndFamily();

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
    ReplyFixtures::StandardReply reply;
    reply.errors = {0x11B0};
    const QByteArray first = ReplyFixtures::BuildStandard(reply);
    // The same length, one letter of the serial number changed; and one byte longer.
    reply.serial = "SN0002";
    const QByteArray changed = ReplyFixtures::BuildStandard(reply);
    QCOMPARE(changed.size(), first.size());
    const QByteArray longer = first + '\0';

    LinkScript script;
    script.way = PrinterLink::Way::Usb;  // asked every pass, whatever the reply says
    SharedPrinterList shared;
    shared.list << Printer("Std", PRINTER_STATUS_OFFLINE);
    FastPoller worker(nullptr, script.factory());
    worker.Init(0, &shared);
    const QString path = FileContract::statusFilePath("Std");
    QFile::remove(path);
    // Every reply here decodes: each pass is an answered query, whether or not it writes.
    auto answered = [&](const char* reply) {
        const stPrinterState state = StateAt(shared);
        return state.iFailCount == 0 && state.enCurrentStatus != PRINTER_STATUS_OFFLINE
                   ? QByteArray()
                   : QByteArray(reply) + " counted as a failure: " + QByteArray::number(state.iFailCount)
                         + " failures, state " + QByteArray::number(state.enCurrentStatus);
    };

    script.add(first);
    QVERIFY(!worker.RunPass());
    QVERIFY2(answered("first").isEmpty(), answered("first").constData());
    QCOMPARE(ReadFile(path), first);
    QCOMPARE(StateAt(shared).listError, QList<enErrorStatus>{ERROR_PAPER_JAM_INSIDE});

    // The same reply again: the file is left alone (marked so that a rewrite shows).
    m_root.writeFile("cfg/Std.dat", "marker");
    script.add(first);
    QVERIFY(!worker.RunPass());
    QVERIFY2(answered("same").isEmpty(), answered("same").constData());
    QCOMPARE(ReadFile(path), QByteArray("marker"));

    // One byte changed, one byte longer: rewritten.
    script.add(changed);
    QVERIFY(!worker.RunPass());
    QVERIFY2(answered("changed").isEmpty(), answered("changed").constData());
    QCOMPARE(ReadFile(path), changed);
    script.add(longer);
    QVERIFY(!worker.RunPass());
    QVERIFY2(answered("longer").isEmpty(), answered("longer").constData());
    QCOMPARE(ReadFile(path), longer);

    // Deleted: recreated by the next reply even though it did not change.
    QFile::remove(path);
    script.add(longer);
    QVERIFY(!worker.RunPass());
    QVERIFY2(answered("after the delete").isEmpty(), answered("after the delete").constData());
    QCOMPARE(ReadFile(path), longer);
    QCOMPARE(script.queries, 5);
    QCOMPARE(script.linksMade.size(), 1);
}

void TestStatusWorker::replyThatDoesNotDecode()
{
    LinkScript script;
    SharedPrinterList shared;
    shared.list << Printer("Cut", PRINTER_STATUS_BUSY);
    FastPoller worker(nullptr, script.factory());
    worker.Init(0, &shared);

    const QByteArray cut = ReplyFixtures::BuildStandard({}).left(20);
    script.add(cut);
    QVERIFY(!worker.RunPass());
    QCOMPARE(ReadFile(FileContract::statusFilePath("Cut")), cut);  // the file is still published
    QCOMPARE(StateAt(shared).enCurrentStatus, int(PRINTER_STATUS_BUSY));
    QCOMPARE(StateAt(shared).iFailCount, 1);  // and the reply counts as a failed query
}

void TestStatusWorker::usbKzFrameCheck_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("status");

    const QVector<ReplyFixtures::KZItem> busy{{6, QByteArray(1, '\x03'), -1}};
    QTest::newRow("accepted") << ReplyFixtures::BuildKZ(busy) << true << int(PRINTER_STATUS_BUSY);
    QByteArray refused = ReplyFixtures::BuildKZ(busy);
    refused[35] = 1;
    QTest::newRow("result byte not 0") << refused << false << int(PRINTER_STATUS_OFFLINE);
    QByteArray badMagic = ReplyFixtures::BuildKZ(busy);
    badMagic[FileContract::kReplyPrefix] = 'X';
    QTest::newRow("no magic") << badMagic << false << int(PRINTER_STATUS_OFFLINE);
    QTest::newRow("short reply passes unchecked") << FileContract::withReplyPrefix(QByteArray(20, '\0')) << true << int(PRINTER_STATUS_UNKNOWN);
    QTest::newRow("30 bytes without a result byte") << FileContract::withReplyPrefix("VMCS" + QByteArray(19, '\0')) << true
                                                     << int(PRINTER_STATUS_UNKNOWN);
}

void TestStatusWorker::usbKzFrameCheck()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, accepted);
    QFETCH(int, status);
    QCOMPARE(PrinterUsbLink::acceptsKzReply(reply), accepted);
    if (!accepted)
        return;  // the link returns a failure: nothing reaches the file or the state

    // An accepted reply is published and decoded as the KZ layout.
    const QString path = FileContract::statusFilePath("Kz");
    QFile::remove(path);
    LinkScript script;
    script.way = PrinterLink::Way::Usb;
    script.layout = ReplyLayout::KZ;
    script.add(reply);
    SharedPrinterList shared;
    shared.list << UsbEntry("Kz", "Varnik KL4410 Pro", "Varnik/KL4410%20Vaz?serial=1");
    FastPoller worker(nullptr, script.factory());
    worker.Init(0, &shared);
    QVERIFY(!worker.RunPass());
    QCOMPARE(StateAt(shared).enCurrentStatus, status);
    QCOMPARE(ReadFile(path), reply);
    QCOMPARE(StateAt(shared).iNumberOfError, 1);
    QVERIFY(StateAt(shared).listError.isEmpty());
    QCOMPARE(worker.sleptMs, 1500);
}

void TestStatusWorker::kzReplyReadAsTheDesktopShowsIt()
{
    // Ready, printing, a paper jam and toner at 60 %: the worker reads one reply once, as
    // printer-tool does, and the journal and the cadence take that reading.
    const QByteArray reply = ReplyFixtures::BuildKZ({{6, QByteArray(1, '\x01')},
                                                     {7, QByteArray(1, '\x02')},
                                                     {9, QByteArray::fromHex("11b0")},
                                                     {29, QByteArray::fromHex("00003c")}});
    LinkScript script;
    script.layout = ReplyLayout::KZ;
    script.frameStamp = true;
    script.add(reply);
    SharedPrinterList shared;
    shared.list << NetworkEntry("Kz-KL3310", PrinterAddresses::at(6, 10), "Varnik KL3310");
    FastPoller worker(nullptr, script.factory());
    worker.Init(0, &shared);
    QVERIFY(!worker.RunPass());

    const stPrinterState state = StateAt(shared);
    QCOMPARE(state.enCurrentStatus, int(PRINTER_STATUS_PRINTING));
    QCOMPARE(state.listError, QList<enErrorStatus>{ERROR_PAPER_JAM_INSIDE});
    QCOMPARE(state.dwRemainingToner, std::uint64_t(60));
    QCOMPARE(ReadFile(FileContract::statusFilePath("Kz-KL3310")), reply);
    // Printing: the next pass asks again after the busy cadence.
    worker.sleptMs = 0;
    QVERIFY(!worker.RunPass());
    QCOMPARE(script.queries, 2);
    QCOMPARE(worker.sleptMs, 1000);
}

void TestStatusWorker::unsafeQueueNameWritesNoFile()
{
    LinkScript script;
    script.add(ReplyFixtures::BuildStandard({}));
    SharedPrinterList shared;
    shared.list << Printer("../escape", PRINTER_STATUS_OFFLINE);
    FastPoller worker(nullptr, script.factory());
    worker.Init(0, &shared);
    QVERIFY(!worker.RunPass());
    QVERIFY(!QFile::exists(m_root.root() + "escape.dat"));
    QCOMPARE(StateAt(shared).enCurrentStatus, int(PRINTER_STATUS_READY));
}

void TestStatusWorker::passFollowsTheSchedule_data()
{
    QTest::addColumn<PrinterLink::Way>("way");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("query");
    QTest::addColumn<int>("sleepMs");

    QTest::newRow("USB") << PrinterLink::Way::Usb << int(PRINTER_STATUS_READY) << true << 1500;
    QTest::newRow("network off-line") << PrinterLink::Way::Network << int(PRINTER_STATUS_OFFLINE) << true << 10000;
    QTest::newRow("network busy") << PrinterLink::Way::Network << int(PRINTER_STATUS_BUSY) << true << 1000;
    QTest::newRow("network ready, queue not printing") << PrinterLink::Way::Network << int(PRINTER_STATUS_READY)
                                                       << false << 100;
}

void TestStatusWorker::passFollowsTheSchedule()
{
    QFETCH(PrinterLink::Way, way);
    QFETCH(int, status);
    QFETCH(bool, query);
    QFETCH(int, sleepMs);
    LinkScript script;
    script.way = way;
    SharedPrinterList shared;
    shared.list << Printer("P", status);
    FastPoller worker(nullptr, script.factory());
    worker.Init(0, &shared);
    QVERIFY(!worker.RunPass());
    QCOMPARE(script.queries, query ? 1 : 0);
    QCOMPARE(worker.sleptMs, sleepMs);
}

void TestStatusWorker::lateReplyOfARemovedPrinterWritesNoFile()
{
    LinkScript script;
    script.way = PrinterLink::Way::Usb;  // asked every pass, whatever the reply says
    SharedPrinterList shared;
    shared.list << Printer("Leaving", PRINTER_STATUS_BUSY);
    FastPoller worker(nullptr, script.factory());
    worker.Init(0, &shared);
    script.add(ReplyFixtures::BuildStandard(ReplyFixtures::StandardReply()));
    QVERIFY(!worker.RunPass());
    QVERIFY(QFile::exists(FileContract::statusFilePath("Leaving")));

    // The list moves on while a query is under way and the cycle removes the old file: the
    // reply that comes in afterwards must not bring it back.
    script.onQuery = [&] {
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.list[0] = Printer("Arriving", PRINTER_STATUS_BUSY);
        }
        QFile::remove(FileContract::statusFilePath("Leaving"));
    };
    ReplyFixtures::StandardReply jam;
    jam.errors = {0x11B0};
    script.add(ReplyFixtures::BuildStandard(jam));
    QVERIFY(!worker.RunPass());
    QVERIFY(!QFile::exists(FileContract::statusFilePath("Leaving")));
    QVERIFY(!QFile::exists(FileContract::statusFilePath("Arriving")));
    QVERIFY(StateAt(shared).listError.isEmpty());  // nothing written back either
}

void TestStatusWorker::writeBackOnlyToTheSamePrinter()
{
    LinkScript script;  // nobody answers
    SharedPrinterList shared;
    shared.list << Printer("Old", PRINTER_STATUS_BUSY);
    FastPoller worker(nullptr, script.factory());
    worker.Init(0, &shared);

    // One failure, written back to the same printer.
    QVERIFY(!worker.RunPass());
    QCOMPARE(StateAt(shared).iFailCount, 1);

    // The position changes to another printer while the pass runs: no write-back.
    worker.onSleep = [&] {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.list[0] = Printer("New", PRINTER_STATUS_BUSY);
        shared.list[0].bNeedStatus = false;
    };
    QVERIFY(!worker.RunPass());
    QCOMPARE(shared.list[0].stInfo.strPrinterName, QStringLiteral("New"));
    QCOMPARE(shared.list[0].stState.iFailCount, 0);
    QVERIFY(!shared.list[0].bNeedStatus);
    worker.onSleep = nullptr;
    QCOMPARE(script.linksMade.size(), 1);

    // The next pass takes the new printer, with a link of its own; bNeedStatus false
    // skips its query.
    QVERIFY(!worker.RunPass());
    QCOMPARE(script.queries, 2);
    QCOMPARE(script.linksMade.size(), 2);
    QCOMPARE(script.linksMade.last().strPrinterName, QStringLiteral("New"));
    QCOMPARE(shared.list[0].stState.iFailCount, 0);

    // Another URI to the same port is the same printer: the link stays.
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.list[0].stInfo.strURI = QStringLiteral("socket://") + PrinterAddresses::at(6, 9) + ":9101";
    }
    QVERIFY(!worker.RunPass());
    QCOMPARE(script.linksMade.size(), 2);

    worker.RequestQuit();
    QVERIFY(worker.RunPass());
}

void TestStatusWorker::idleOutsideTheList()
{
    LinkScript script;
    SharedPrinterList shared;
    shared.list << Printer("Only", PRINTER_STATUS_BUSY);
    FastPoller worker(nullptr, script.factory());
    worker.Init(3, &shared);
    QVERIFY(!worker.RunPass());
    QCOMPARE(worker.sleptMs, 1000);
    QCOMPARE(shared.list[0].stState.iFailCount, 0);
    QVERIFY(script.linksMade.isEmpty());
}

void TestStatusWorker::linksByConnectionAndFamily_data()
{
    QTest::addColumn<int>("connectType");
    QTest::addColumn<QString>("model");
    QTest::addColumn<PrinterLink::Way>("way");
    QTest::addColumn<bool>("kz");

    QTest::newRow("USB standard") << 1 << "Varnik KL4410" << PrinterLink::Way::Usb << false;
    QTest::newRow("USB KZ") << 1 << "Varnik KL4410 Pro" << PrinterLink::Way::Usb << true;
    QTest::newRow("network standard") << 2 << "Varnik KL2200" << PrinterLink::Way::Network << false;
    QTest::newRow("network KZ") << 2 << "Varnik KL3310" << PrinterLink::Way::Network << true;
    // Anything but USB is reached over the network, as the list file says.
    QTest::newRow("unknown connection, KZ") << 0 << "Varnik KL4410-Pro" << PrinterLink::Way::Network << true;
}

void TestStatusWorker::linksByConnectionAndFamily()
{
    QFETCH(int, connectType);
    QFETCH(QString, model);
    QFETCH(PrinterLink::Way, way);
    QFETCH(bool, kz);
    stPrinterInfo info;
    info.strPrinterName = QStringLiteral("Q");
    info.enType = model;
    info.iConnectType = static_cast<ConnectionType>(connectType);
    info.strPort = PrinterAddresses::at(6, 11);
    const std::unique_ptr<PrinterLink> link = PrinterLink::forPrinter(info);
    QCOMPARE(link->way(), way);
    QCOMPARE(link->layout(), kz ? ReplyLayout::KZ : ReplyLayout::Standard);
    // Only the KZ network frame carries a stamp of the request.
    QCOMPARE(link->repliesCarryFrameStamp(), kz && way == PrinterLink::Way::Network);
    QVERIFY(link->serves(info));
    stPrinterInfo otherModel = info;
    otherModel.enType = kz ? QStringLiteral("Varnik KL4410") : QStringLiteral("Varnik KL3310");
    QVERIFY(!link->serves(otherModel));
}

QTEST_GUILESS_MAIN(TestStatusWorker)
#include "tst_status_worker.moc"
