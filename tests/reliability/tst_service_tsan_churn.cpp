// printer-service under constant change: queues added and removed in a private CUPS
// scheduler, printers changing state and falling silent, jobs printed and cancelled.
// The service must keep running through it and, once the churn ends, publish exactly the
// queues that are left; in a ThreadSanitizer build it runs instrumented and must report
// no data race.
#include "PrinterAddresses.h"
#include "CupsServer.h"
#include "PrinterSimulator.h"
#include "RunProgram.h"
#include "TestRoot.h"
#include "WaitFor.h"

#include <QtTest>

#include <algorithm>

namespace {

const QStringList kAddresses{PrinterAddresses::at(46, 2), PrinterAddresses::at(46, 3), PrinterAddresses::at(46, 4)};
const QStringList kStates{QStringLiteral("ready"), QStringLiteral("busy"), QStringLiteral("initializing"),
                          QStringLiteral("printing")};

// The queue names printerlist.ini lists, in order; empty when the file is missing.
QStringList PublishedQueues(const QString& listFile)
{
    QStringList names;
    if (!QFile::exists(listFile))
        return names;
    QSettings list(listFile, QSettings::IniFormat);
    list.setIniCodec("utf-8");
    const int count = list.value(QStringLiteral("Main/Count")).toInt();
    for (int i = 0; i < count && i < 1000; ++i)
        names << list.value(QStringLiteral("printer_%1/Name").arg(i)).toString();
    return names;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestServiceTsanChurn : public QObject
{
    Q_OBJECT

private slots:
    void queueChurn();
};

void TestServiceTsanChurn::queueChurn()
{
    TestRoot root;
    QVERIFY(root.isValid());
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());

    PrinterSimulator simulator;
    QList<SimPrinterSpec> printers;
    for (const QString& address : kAddresses)
        printers << SimPrinterSpec{address, QStringLiteral("kz")};
    QVERIFY2(simulator.start(scratch.filePath(QStringLiteral("sim")), printers, 9100), qPrintable(simulator.lastError()));
    for (const QString& address : kAddresses)
        QVERIFY(simulator.setState(address, {{QStringLiteral("state"), QStringLiteral("busy")},
                                             {QStringLiteral("print_hold_seconds"), QStringLiteral("2")}}));

    CupsServer cups(root.cupsDir());
    QVERIFY2(cups.start(), qPrintable(cups.lastError()));
    cups.applyToProcessEnvironment();
    QVERIFY2(cups.addQueue(QStringLiteral("Churn-KL3310-0"), QStringLiteral("socket://%1:9100").arg(kAddresses.first()),
                           QStringLiteral("Varnik KL3310")),
             qPrintable(cups.lastError()));

    const QString tsanLog = scratch.filePath(QStringLiteral("tsan"));
    QProcessEnvironment env = root.programEnvironment();
    env.insert(QStringLiteral("TSAN_OPTIONS"), QStringLiteral("halt_on_error=0 second_deadlock_stack=1 log_path=")
                                                   + tsanLog + QStringLiteral(" suppressions=" VARNIK_SOURCE_DIR
                                                                              "/tests/tsan.supp"));
    ProgramRunner service(builtProgram(QStringLiteral("printer-service")));
    service.setEnvironment(env);
    QVERIFY(service.start());
    const QString listFile = root.cfgDir() + QStringLiteral("printerlist.ini");
    QVERIFY2(waitFor([&]() { return QFile::exists(listFile); }, 20000, 100), service.readOutput().constData());

    // About 30 s of churn; every step changes something that a worker or the
    // management loop reads.
    QStringList queues{QStringLiteral("Churn-KL3310-0")};
    for (int step = 0; step < 15; ++step) {
        const QString name = QStringLiteral("Churn-KL3310-%1").arg(step % 5);
        const QString address = kAddresses.at(step % kAddresses.size());
        const QByteArray where = QStringLiteral("step %1, queue %2").arg(step).arg(name).toUtf8();
        if (queues.contains(name) && queues.size() > 1) {
            QVERIFY2(cups.removeQueue(name), (where + ": " + cups.lastError().toUtf8()).constData());
            queues.removeAll(name);
        } else if (!queues.contains(name)) {
            QVERIFY2(cups.addQueue(name, QStringLiteral("socket://%1:9100").arg(address), QStringLiteral("Varnik KL3310")),
                     (where + ": " + cups.lastError().toUtf8()).constData());
            queues << name;
        }
        QMap<QString, QString> state{{QStringLiteral("state"), kStates.at(step % kStates.size())},
                                     {QStringLiteral("print_hold_seconds"), QStringLiteral("2")}};
        if (step % 4 == 3)
            state.insert(QStringLiteral("silent"), QStringLiteral("1"));
        QVERIFY2(simulator.setState(address, state), where.constData());
        const int job = cups.submitJob(queues.first(), QByteArray("churn\n"));
        QVERIFY2(job > 0, (where + ": " + cups.lastError().toUtf8()).constData());
        if (step % 2 == 0) {
            // Cancelled at once, while it waits or prints: the scheduler must accept it.
            const ProgramResult cancelled = cups.runClient(QStringLiteral("cancel"), {QString::number(job)});
            QVERIFY2(cancelled.ok(), (where + ": cancel: " + cancelled.err).constData());
        }
        QTest::qWait(2000);
        QVERIFY2(service.isRunning(), (where + ": " + service.readOutput()).constData());
    }

    // The churn is over: within a few management cycles the list holds exactly the queues
    // that are left, in the scheduler's order, and every one of them has a status file.
    std::sort(queues.begin(), queues.end());
    QStringList published;
    const bool settled = waitFor([&]() {
        published = PublishedQueues(listFile);
        QStringList sorted = published;
        std::sort(sorted.begin(), sorted.end());
        return sorted == queues;
    }, 45000, 200);
    QVERIFY2(settled, qPrintable(QStringLiteral("expected %1; printerlist.ini:\n%2\noutput:\n%3")
                                     .arg(queues.join(QLatin1Char(' ')), QString::fromUtf8(ReadAll(listFile)),
                                          QString::fromLocal8Bit(service.readOutput()))));
    for (const QString& queue : queues)
        QVERIFY2(waitFor([&]() { return QFile::exists(root.cfgDir() + queue + QStringLiteral(".dat")); }, 30000, 200),
                 qPrintable(queue));
    // Removed queues leave no status file behind.
    QStringList files = QDir(root.cfgDir()).entryList({QStringLiteral("*.dat")}, QDir::Files, QDir::Name);
    for (QString& file : files)
        file.chop(4);
    QCOMPARE(files, queues);

    QVERIFY(service.stop());
    QVERIFY2(!service.crashed(), service.readOutput().constData());

    QStringList reports = QDir(scratch.path()).entryList({QStringLiteral("tsan*")}, QDir::Files);
    for (const QString& report : reports) {
        QFile file(scratch.filePath(report));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(!text.contains("WARNING: ThreadSanitizer"), text.left(8000).constData());
    }
}

QTEST_GUILESS_MAIN(TestServiceTsanChurn)
#include "tst_service_tsan_churn.moc"
