// Faults while printer-service runs: its cfg directory replaced by a file, deleted, or on a
// full filesystem; a status file deleted or overwritten, a printer that answers only every other query, the service
// killed and started again, the CUPS scheduler stopped and restarted. The service must
// keep running and every published file must show the truth again once the fault ends.
// It asks CUPS through its protocol only: stand-ins for lpstat and cancel on its PATH
// must never be called.
#include "FileContract.h"
#include "PrinterAddresses.h"
#include "CupsServer.h"
#include "FakeCommandDir.h"
#include "FakeUdpPrinter.h"
#include "ReplyFixtures.h"
#include "PrinterSimulator.h"
#include "RunProgram.h"
#include "TestRoot.h"
#include "WaitFor.h"

#include <QProcess>
#include <QtTest>

#include <atomic>

namespace {

const QString kQueue = QStringLiteral("Faults-KL3310");

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Two status files hold the same reply when they agree behind the frame's CRC and
// echoed sequence number, which change with every request.
bool SameReply(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && a.size() > 19 && a.mid(19) == b.mid(19);
}

// A queue file with one network queue of a supported model at address.
void WriteQueue(const TestRoot& root, const QString& address)
{
    QFile conf(root.cupsDir() + QStringLiteral("printers.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
    conf.write("<Printer " + kQueue.toUtf8() + ">\nDeviceURI socket://" + address.toLatin1() + ":9100\n</Printer>\n");
    conf.close();
    QVERIFY(CupsServer::writePpd(root.cupsDir() + QStringLiteral("ppd/") + kQueue + QStringLiteral(".ppd"),
                                 QStringLiteral("Varnik KL3310")));
}

}  // namespace

class TestServiceFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cfgDirectoryReplacedByFile();
    void cfgDirectoryDeleted();
    void cfgOnAFullFilesystem();
    void statusFileDeletedOrReplaced();
    void printerAnswersEveryOtherQuery();
    void serviceKilledAndRestarted();
    void cupsdStoppedAndRestarted();

private:
    // Starts the service on one printer at address (by default busy, so that it is asked
    // about once a second whatever CUPS says). With realCups the queue is already in a
    // private scheduler that CUPS_SERVER names; otherwise CUPS_SERVER names a socket that
    // nothing listens on.
    void startService(const QString& address, bool realCups = false);
    QString statusFile() const { return FileContract::statusFilePath(kQueue); }
    // The service's output so far (standard output and error), kept across reads.
    QString output();
    // Lines of the output that hold every one of the texts.
    int outputLines(const QStringList& texts);
    // What a failed wait saw last: the status file, the queries and the service's output.
    QByteArray seen();

    QScopedPointer<TestRoot> m_root;
    QScopedPointer<FakeCommandDir> m_commands;
    QScopedPointer<FakeUdpPrinter> m_printer;
    QScopedPointer<ProgramRunner> m_service;
    QString m_mounted;  // a tmpfs of the test, unmounted in cleanup()
    QString m_output;
    std::atomic<int> m_state{3};
    std::atomic<bool> m_everyOther{false};
};

void TestServiceFaults::init()
{
    m_root.reset(new TestRoot);
    QVERIFY(m_root->isValid());
    m_commands.reset(new FakeCommandDir);
    QVERIFY(m_commands->addCommand(QStringLiteral("lpstat"), "printer Q is idle.  enabled since today\n"));
    QVERIFY(m_commands->addCommand(QStringLiteral("cancel")));
    m_state = 3;  // busy
    m_everyOther = false;
}

void TestServiceFaults::cleanup()
{
    if (m_service) {
        QVERIFY(m_service->stop());
        QVERIFY2(!m_service->crashed(), qPrintable(output()));
    }
    // Whatever the fault, the service started no CUPS program.
    if (m_commands) {
        QCOMPARE(m_commands->calls(QStringLiteral("lpstat")).size(), 0);
        QCOMPARE(m_commands->calls(QStringLiteral("cancel")).size(), 0);
    }
    m_service.reset();
    m_output.clear();
    m_printer.reset();
    m_commands.reset();
    if (!m_mounted.isEmpty())
        QVERIFY(QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_mounted}) == 0);
    m_mounted.clear();
    m_root.reset();
}

QString TestServiceFaults::output()
{
    if (m_service)
        m_output += QString::fromLocal8Bit(m_service->readOutput());
    return m_output;
}

int TestServiceFaults::outputLines(const QStringList& texts)
{
    int lines = 0;
    for (const QString& line : output().split(QLatin1Char('\n'))) {
        bool all = !line.isEmpty();
        for (const QString& text : texts)
            all = all && line.contains(text);
        lines += all ? 1 : 0;
    }
    return lines;
}

QByteArray TestServiceFaults::seen()
{
    const QByteArray status = ReadAll(statusFile());
    return QStringLiteral("status file (%1 bytes): %2\nqueries: %3\nservice output:\n%4")
        .arg(status.size())
        .arg(QString::fromLatin1(status.toHex(' ')))
        .arg(m_printer ? m_printer->requestCount() : 0)
        .arg(output())
        .toLocal8Bit();
}

void TestServiceFaults::startService(const QString& address, bool realCups)
{
    if (!realCups)
        WriteQueue(*m_root, address);
    m_printer.reset(new FakeUdpPrinter);
    QVERIFY(m_printer->start(address, [this](const QByteArray& request, int index) {
        if (m_everyOther && index % 2 == 1)
            return QList<FakeReply>();
        return QList<FakeReply>{{ReplyFixtures::KZDatagram(request, static_cast<unsigned char>(m_state.load())), QString()}};
    }));
    m_service.reset(new ProgramRunner(builtProgram(QStringLiteral("printer-service"))));
    QProcessEnvironment env =
        m_root->programEnvironment(m_commands->environment(QProcessEnvironment::systemEnvironment()));
    if (!realCups)  // never the machine's own scheduler
        env.insert(QStringLiteral("CUPS_SERVER"), m_root->root() + QStringLiteral("no-cupsd.sock"));
    // The real off-line pass (10 s) is the journal test's business; here the printer's
    // first pass, while it still counts as gone, takes a tenth of it.
    env.insert(QStringLiteral("VARNIK_TEST_CADENCE_DIVISOR"), QStringLiteral("10"));
    m_service->setEnvironment(env);
    QVERIFY(m_service->start());
    // The first reply is published at once; from the second on the printer is asked
    // at its steady cadence (the first pass is that of an off-line printer).
    const bool published = waitFor([&]() { return m_printer->requestCount() >= 2; }, 30000, 100)
        && waitFor([this]() { return QFile::exists(statusFile()); }, 5000, 50);
    QVERIFY2(m_service->isRunning(), seen().constData());
    QVERIFY2(published, seen().constData());
}

void TestServiceFaults::cfgDirectoryReplacedByFile()
{
    startService(PrinterAddresses::at(45, 2));
    if (QTest::currentTestFailed())
        return;
    // A plain file where cfg/ should be: nothing can be written below it (even as root).
    QVERIFY(QDir(m_root->cfgDir()).removeRecursively());
    QFile blocker(m_root->root() + QStringLiteral("cfg"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.write("not a directory");
    blocker.close();
    m_state = 2;  // initialising: a new reply that cannot be published now
    // Both writers have tried and failed (each says so once), and the printer has been
    // asked again since: the file in the way must still be untouched.
    const int asked = m_printer->requestCount();
    const QString cfgPath = m_root->root() + QStringLiteral("cfg/");
    QVERIFY2(waitFor([&]() {
        return outputLines({QStringLiteral("cannot write ") + cfgPath + QStringLiteral("service.hb")}) >= 1
            && outputLines({QStringLiteral("cannot write ") + statusFile()}) >= 1 && m_printer->requestCount() >= asked + 2;
    }, 30000, 100), seen().constData());
    QVERIFY2(m_service->isRunning(), seen().constData());
    QCOMPARE(ReadAll(blocker.fileName()), QByteArray("not a directory"));

    // The fault ends: everything is published again, with the current state.
    QVERIFY(QFile::remove(blocker.fileName()));
    QVERIFY2(waitFor([this]() {
        return QFile::exists(m_root->cfgDir() + QStringLiteral("service.hb"))
            && QFile::exists(m_root->cfgDir() + QStringLiteral("printerlist.ini"))
            && ReadAll(statusFile()).size() > 36 && ReadAll(statusFile()).at(FileContract::kReplyPrefix + 33) == 2;
    }, 30000, 100), seen().constData());
}

void TestServiceFaults::cfgDirectoryDeleted()
{
    startService(PrinterAddresses::at(45, 6));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(QDir(m_root->cfgDir()).removeRecursively());
    m_state = 2;
    // Made again with everything in it: the heartbeat, the list and the current reply.
    QVERIFY2(waitFor([this]() {
        return QFile::exists(m_root->cfgDir() + QStringLiteral("service.hb"))
            && QFile::exists(m_root->cfgDir() + QStringLiteral("printerlist.ini"))
            && ReadAll(statusFile()).size() > 40 && ReadAll(statusFile()).at(FileContract::kReplyPrefix + 33) == 2;
    }, 30000, 100), seen().constData());
    QVERIFY2(m_service->isRunning(), seen().constData());
}

void TestServiceFaults::cfgOnAFullFilesystem()
{
    // cfg/ on a small filesystem of the test's own, filled up while the service runs (a
    // directory only its owner may write, as the service requires).
    QVERIFY(QDir().mkpath(m_root->cfgDir()));
    if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                    QStringLiteral("size=256k,mode=0755"), QStringLiteral("tmpfs"),
                                                    m_root->cfgDir()})
        != 0)
        QSKIP("mounting a tmpfs needs root");
    m_mounted = m_root->cfgDir();
    startService(PrinterAddresses::at(45, 7));
    if (QTest::currentTestFailed())
        return;
    const QByteArray before = ReadAll(statusFile());
    QVERIFY(before.size() > 40);

    QFile filler(m_root->cfgDir() + QStringLiteral("filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    // A new state that cannot be written: readers keep the whole old reply all along,
    // until the service has failed to write it and asked the printer twice more since.
    m_state = 2;
    const QString statusName = kQueue + QStringLiteral(".dat");
    int asked = -1;
    QDeadlineTimer deadline(30000);
    for (;;) {
        const QByteArray now = ReadAll(statusFile());
        QVERIFY2(SameReply(now, before), seen().constData());
        if (asked < 0 && outputLines({QStringLiteral("cannot write"), statusName}) >= 1)
            asked = m_printer->requestCount();
        if (asked >= 0 && m_printer->requestCount() >= asked + 2)
            break;
        QVERIFY2(!deadline.hasExpired(), seen().constData());
        QTest::qWait(20);
    }
    QVERIFY2(m_service->isRunning(), seen().constData());

    // Space again: the current state is published, the heartbeat is renewed.
    QVERIFY(filler.remove());
    QVERIFY2(waitFor([this]() { return ReadAll(statusFile()).size() > 40 && ReadAll(statusFile()).at(FileContract::kReplyPrefix + 33) == 2; },
                     30000, 100), seen().constData());
    QVERIFY2(waitFor([this]() { return ReadAll(m_root->cfgDir() + QStringLiteral("service.hb")).startsWith('['); },
                     30000, 100), seen().constData());

    // The failure was reported once per file, and its end once.
    QVERIFY2(waitFor([&]() { return outputLines({QStringLiteral("written again"), statusName}) >= 1; }, 30000, 100),
             seen().constData());
    QVERIFY2(outputLines({QStringLiteral("cannot write"), statusName}) == 1
                 && outputLines({QStringLiteral("written again"), statusName}) == 1,
             seen().constData());
}

void TestServiceFaults::statusFileDeletedOrReplaced()
{
    startService(PrinterAddresses::at(45, 3));
    if (QTest::currentTestFailed())
        return;
    const QByteArray truth = ReadAll(statusFile());
    QVERIFY(truth.size() > 36);

    // Deleted: the next reply writes it again although the reply did not change.
    QVERIFY(QFile::remove(statusFile()));
    QVERIFY2(waitFor([&]() { return SameReply(ReadAll(statusFile()), truth); }, 30000, 100), seen().constData());

    // Overwritten by somebody else: an unchanged reply leaves the file alone, so the
    // truth is back with the printer's next different reply.
    const QList<QByteArray> replacements{QByteArray("junk written by someone else"), QByteArray("")};
    int state = 3;
    for (const QByteArray& replacement : replacements) {
        QFile file(statusFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(replacement);
        file.close();
        state = state == 3 ? 2 : 3;
        m_state = state;
        QVERIFY2(waitFor([&]() {
            const QByteArray content = ReadAll(statusFile());
            return content.size() > 40 && content.at(7 + 33) == state;
        }, 30000, 100), ("after \"" + replacement + "\": " + seen()).constData());
    }
}

void TestServiceFaults::printerAnswersEveryOtherQuery()
{
    m_everyOther = true;
    startService(PrinterAddresses::at(45, 4));
    if (QTest::currentTestFailed())
        return;
    // Every second query fails, never six in a row: the printer never counts as gone.
    QDeadlineTimer deadline(40000);
    int missing = 0;
    while (!deadline.hasExpired() && m_printer->requestCount() < 8) {
        if (!QFile::exists(statusFile()))
            ++missing;
        QTest::qWait(100);
    }
    QVERIFY2(m_printer->requestCount() >= 8, seen().constData());
    QVERIFY2(missing == 0, seen().constData());
    QVERIFY2(m_service->isRunning(), seen().constData());
}

void TestServiceFaults::serviceKilledAndRestarted()
{
    startService(PrinterAddresses::at(45, 5));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_service->kill());
    // While it is away the printer changes and a status file of a vanished queue appears.
    m_state = 2;
    const QString stale = FileContract::statusFilePath(QStringLiteral("Gone-KL3310"));
    QFile file(stale);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("old");
    file.close();

    QVERIFY(m_service->start());
    QVERIFY2(waitFor([&]() {
        const QByteArray content = ReadAll(statusFile());
        return !QFile::exists(stale) && content.size() > 40 && content.at(7 + 33) == 2;
    }, 30000, 100), (QByteArray("stale file there: ") + (QFile::exists(stale) ? "yes\n" : "no\n") + seen()).constData());
    QSettings list(m_root->cfgDir() + QStringLiteral("printerlist.ini"), QSettings::IniFormat);
    QCOMPARE(list.value(QStringLiteral("Main/Count")).toInt(), 1);
    QCOMPARE(list.value(QStringLiteral("printer_0/Name")).toString(), kQueue);
}

void TestServiceFaults::cupsdStoppedAndRestarted()
{
    CupsServer cups(m_root->cupsDir());
    QVERIFY2(cups.start(), qPrintable(cups.lastError()));
    cups.applyToProcessEnvironment();
    QVERIFY(cups.addQueue(kQueue, QStringLiteral("socket://%1:9100").arg(PrinterAddresses::at(45, 6)), QStringLiteral("Varnik KL3310")));
    startService(PrinterAddresses::at(45, 6), true);
    if (QTest::currentTestFailed())
        return;

    // Without a scheduler every job check fails; the service goes on cycling and asking
    // the printer.
    cups.stop();
    const QString heartbeat = m_root->cfgDir() + QStringLiteral("service.hb");
    const QByteArray before = ReadAll(heartbeat);
    int asked = m_printer->requestCount();
    QVERIFY2(waitFor([&]() { return ReadAll(heartbeat) != before && m_printer->requestCount() > asked + 1; },
                     30000, 200), ("heartbeat " + ReadAll(heartbeat) + "\n" + seen()).constData());
    QVERIFY2(m_service->isRunning(), seen().constData());

    // Started again under the same socket path (CUPS_SERVER names it), on another port.
    QVERIFY2(cups.start(), qPrintable(cups.lastError()));
    asked = m_printer->requestCount();
    m_state = 2;  // initialising: shown once the service asks again
    QVERIFY2(waitFor([&]() {
        const QByteArray content = ReadAll(statusFile());
        return m_printer->requestCount() > asked && content.size() > 40 && content.at(7 + 33) == 2;
    }, 30000, 100), seen().constData());
    QVERIFY2(m_service->isRunning(), seen().constData());
    QCOMPARE(cups.runClient(QStringLiteral("lpstat"), {QStringLiteral("-v"), kQueue}).ok(), true);
}

QTEST_GUILESS_MAIN(TestServiceFaults)
#include "tst_service_faults.moc"
