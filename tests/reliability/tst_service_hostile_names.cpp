// printer-service with queue names that a shell would take apart: metacharacters,
// quotes, blanks, a leading dash, non-ASCII letters, a very long name and one that
// climbs out of the directory. The program reads a queue file of our own, polls
// scripted network printers and asks a private cupsd, which holds printing every queue
// whose name it accepts (it refuses blanks, quotes and names over 127 bytes) and a queue
// "KL3310" that a name split at its first metacharacter would hit. Every queue must be
// published and polled under its exact name: a printer counts as printing exactly when
// CUPS holds a queue of that very name printing. Nothing may be run (no lpstat, no
// cancel, no shell) and nothing written outside the installation root.
#include "PrinterAddresses.h"
#include "CupsServer.h"
#include "FakeCommandDir.h"
#include "FakeUdpPrinter.h"
#include "ReplyFixtures.h"
#include "RunProgram.h"
#include "TestRoot.h"
#include "WaitFor.h"

#include <QtTest>

namespace {

struct HostileQueue
{
    QString name;
    bool inScheduler;  // a name that cupsd accepts: it holds this queue printing
};

QList<HostileQueue> HostileQueues()
{
    return {
        {QStringLiteral("KL3310;touch pwned-semicolon"), false},
        {QStringLiteral("KL3310$(touch pwned-subst)"), false},
        {QStringLiteral("KL3310`touch pwned-backtick`"), false},
        {QStringLiteral("KL3310\"quoted'single"), false},
        {QStringLiteral("KL3310 with  blanks"), false},
        {QStringLiteral("KL3310|tee pwned-pipe>pwned-redirect&"), false},
        {QStringLiteral("Drucker-Büro-打印机-KL3310"), true},
        // Longer than any fixed command buffer, short enough for "<name>.ppd" as a file name.
        {QStringLiteral("KL3310-") + QString(240, QLatin1Char('x')), false},
        {QStringLiteral("KL3310;$(touch${IFS}pwned-ifs)`touch${IFS}pwned-bt`|&>pwned-gt"), true},
        // A command-line program would take it for an option ("-a": every queue).
        {QStringLiteral("-a"), true},
    };
}

// The queue that "KL3310;touch ...", split where a shell splits it, would name.
const QString kSplitPrefix = QStringLiteral("KL3310");

// Asked for every queue at once: lpstat would take a queue name "-a" for an option.
bool SchedulerSaysPrinting(const CupsServer& cups, const QStringList& queues)
{
    const QByteArray out = cups.runClient(QStringLiteral("lpstat"), {QStringLiteral("-p")}).out;
    for (const QString& queue : queues) {
        if (!out.contains("printer " + queue.toUtf8() + " now printing "))
            return false;
    }
    return true;
}

}  // namespace

class TestServiceHostileNames : public QObject
{
    Q_OBJECT

private slots:
    void hostileQueueNames();
};

void TestServiceHostileNames::hostileQueueNames()
{
    TestRoot root;
    QVERIFY(root.isValid());
    // Stand-ins for the CUPS command-line programs: the service must never start one.
    FakeCommandDir commands;
    QVERIFY(commands.addCommand(QStringLiteral("lpstat"), "printer Q now printing Q-1.  enabled since today\n"));
    QVERIFY(commands.addCommand(QStringLiteral("cancel")));
    QTemporaryDir workDir;
    QVERIFY(workDir.isValid());

    // The scheduler keeps its own queue file: the service reads the test's, which holds
    // names that cupsd would refuse.
    CupsServer cups(root.root() + QStringLiteral("scheduler"));
    QVERIFY2(cups.start(), qPrintable(cups.lastError()));
    cups.setUsbHold(true);
    const QList<HostileQueue> queues = HostileQueues();
    QStringList held{kSplitPrefix};
    for (const HostileQueue& queue : queues) {
        if (queue.inScheduler)
            held << queue.name;
    }
    for (int i = 0; i < held.size(); ++i) {
        QVERIFY2(cups.addQueue(held.at(i), QStringLiteral("usb://Varnik/KL3310?serial=H%1").arg(i),
                               QStringLiteral("Varnik KL3310")),
                 qPrintable(cups.lastError()));
        QVERIFY2(cups.submitJob(held.at(i), "held\n") > 0, qPrintable(cups.lastError()));
    }
    QVERIFY2(waitFor([&]() { return SchedulerSaysPrinting(cups, held); }, 20000, 200),
             cups.runClient(QStringLiteral("lpstat"), {QStringLiteral("-p")}).out.constData());

    QList<FakeUdpPrinter*> printers;
    QByteArray conf;
    for (int i = 0; i < queues.size(); ++i) {
        const QString address = PrinterAddresses::at(43, i + 2);
        auto* printer = new FakeUdpPrinter;
        printers << printer;
        QVERIFY(printer->start(address, [](const QByteArray& request, int) {
            return QList<FakeReply>{{ReplyFixtures::KZDatagram(request, 1), QString()}};  // ready
        }));
        conf += "<Printer " + queues.at(i).name.toUtf8() + ">\nDeviceURI socket://" + address.toLatin1() + ":9100\n</Printer>\n";
        QVERIFY(CupsServer::writePpd(root.cupsDir() + QStringLiteral("ppd/") + queues.at(i).name + QStringLiteral(".ppd"),
                                     QStringLiteral("Varnik KL3310")));
    }
    // A name with a path in it is never a queue of ours, even with a PPD at that path:
    // its printer is never asked.
    const QString escapeAddress = PrinterAddresses::at(43, 60);
    FakeUdpPrinter escapePrinter;
    QVERIFY(escapePrinter.start(escapeAddress, [](const QByteArray& request, int) {
        return QList<FakeReply>{{ReplyFixtures::KZDatagram(request, 1), QString()}};
    }));
    conf += "<Printer ../escape-KL3310>\nDeviceURI socket://" + escapeAddress.toLatin1() + ":9100\n</Printer>\n";
    QDir().mkpath(root.root() + QStringLiteral("../escape-KL3310"));
    QFile escapePpd(root.cupsDir() + QStringLiteral("ppd/../escape-KL3310.ppd"));
    QVERIFY(escapePpd.open(QIODevice::WriteOnly));
    escapePpd.write("*ModelName: \"Varnik KL3310\"\n");
    escapePpd.close();
    QFile confFile(root.cupsDir() + QStringLiteral("printers.conf"));
    QVERIFY(confFile.open(QIODevice::WriteOnly));
    confFile.write(conf);
    confFile.close();

    ProgramRunner service(builtProgram(QStringLiteral("printer-service")));
    service.setEnvironment(root.programEnvironment(commands.environment(cups.clientEnvironment())));
    service.setWorkingDirectory(workDir.path());
    QVERIFY(service.start());

    // Every queue gets its status file, under exactly its name.
    QStringList missing;
    const bool allFiles = waitFor([&]() {
        missing.clear();
        for (const HostileQueue& queue : queues) {
            if (!QFile::exists(root.cfgDir() + queue.name + QStringLiteral(".dat")))
                missing << queue.name;
        }
        return missing.isEmpty();
    }, 30000, 200);
    const QByteArray output = service.readOutput();
    QVERIFY2(service.isRunning(), output.constData());
    QVERIFY2(allFiles, qPrintable(QStringLiteral("no status file for: ") + missing.join(QStringLiteral(", "))
                                  + QStringLiteral("\noutput:\n") + QString::fromLocal8Bit(output)));

    // Published in order, unchanged.
    QSettings list(root.cfgDir() + QStringLiteral("printerlist.ini"), QSettings::IniFormat);
    list.setIniCodec("UTF-8");
    QCOMPARE(list.value(QStringLiteral("Main/Count")).toInt(), queues.size());
    for (int i = 0; i < queues.size(); ++i)
        QVERIFY2(list.value(QStringLiteral("printer_%1/Name").arg(i)).toString() == queues.at(i).name,
                 qPrintable(QStringLiteral("printer_%1: \"%2\", expected \"%3\"")
                                .arg(i)
                                .arg(list.value(QStringLiteral("printer_%1/Name").arg(i)).toString(), queues.at(i).name)));

    // Each name reached the scheduler whole: the ready printers of the queues that CUPS
    // holds printing are asked about once a second, the others only now and then (an
    // idle, ready printer: every 30 s).
    QList<int> before;
    for (const FakeUdpPrinter* printer : printers)
        before << printer->requestCount();
    const bool heldPolled = waitFor([&]() {
        for (int i = 0; i < queues.size(); ++i) {
            if (queues.at(i).inScheduler && printers.at(i)->requestCount() < before.at(i) + 4)
                return false;
        }
        return true;
    }, 30000, 200);
    for (int i = 0; i < queues.size(); ++i) {
        const QString what = QStringLiteral("%1: %2 queries, %3 before").arg(queues.at(i).name)
                                 .arg(printers.at(i)->requestCount()).arg(before.at(i));
        if (queues.at(i).inScheduler)
            QVERIFY2(printers.at(i)->requestCount() >= before.at(i) + 4, qPrintable(what));
        else
            QVERIFY2(printers.at(i)->requestCount() <= before.at(i) + 1, qPrintable(what));
    }
    QVERIFY(heldPolled);
    QCOMPARE(escapePrinter.requestCount(), 0);

    QVERIFY(service.stop());
    QVERIFY(!service.crashed());
    qDeleteAll(printers);
    cups.stop();

    // Nothing was run: no CUPS program, no file in the working directory or next to the root.
    QCOMPARE(commands.calls(QStringLiteral("lpstat")).size(), 0);
    QCOMPARE(commands.calls(QStringLiteral("cancel")).size(), 0);
    QCOMPARE(QDir(workDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    const QStringList beside = QDir(root.root() + QStringLiteral("..")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& entry : beside)
        QVERIFY2(!entry.startsWith(QLatin1String("pwned")), qPrintable(entry));
    QVERIFY(!QFile::exists(root.root() + QStringLiteral("../escape-KL3310.dat")));
    // cfg/ holds the published files and one status file per queue, nothing else.
    QStringList expected;
    for (const HostileQueue& queue : queues)
        expected << queue.name + QStringLiteral(".dat");
    expected << QStringLiteral("printerlist.ini") << QStringLiteral("service.hb");
    QStringList cfg = QDir(root.cfgDir()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    expected.sort();
    cfg.sort();
    QCOMPARE(cfg, expected);
}

QTEST_GUILESS_MAIN(TestServiceHostileNames)
#include "tst_service_hostile_names.moc"
