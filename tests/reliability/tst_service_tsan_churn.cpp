// printer-service under constant change: queues added and removed in a private CUPS
// scheduler, printers changing state and falling silent, jobs printed and cancelled.
// The service must keep running through it; in a ThreadSanitizer build it runs
// instrumented and must report no data race.
#include "PrinterAddresses.h"
#include "CupsServer.h"
#include "PrinterSimulator.h"
#include "RunProgram.h"
#include "TestRoot.h"
#include "WaitFor.h"

#include <QtTest>

namespace {

const QStringList kAddresses{PrinterAddresses::at(46, 2), PrinterAddresses::at(46, 3), PrinterAddresses::at(46, 4)};
const QStringList kStates{QStringLiteral("ready"), QStringLiteral("busy"), QStringLiteral("initializing"),
                          QStringLiteral("printing")};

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
        simulator.setState(address, {{QStringLiteral("state"), QStringLiteral("busy")},
                                     {QStringLiteral("print_hold_seconds"), QStringLiteral("2")}});

    CupsServer cups(root.cupsDir());
    QVERIFY2(cups.start(), qPrintable(cups.lastError()));
    cups.applyToProcessEnvironment();
    QVERIFY(cups.addQueue(QStringLiteral("Churn-KL3310-0"), QStringLiteral("socket://%1:9100").arg(kAddresses.first()),
                          QStringLiteral("Varnik KL3310")));

    const QString tsanLog = scratch.filePath(QStringLiteral("tsan"));
    QProcessEnvironment env = root.programEnvironment();
    env.insert(QStringLiteral("TSAN_OPTIONS"), QStringLiteral("halt_on_error=0 second_deadlock_stack=1 log_path=")
                                                   + tsanLog + QStringLiteral(" suppressions=" VARNIK_SOURCE_DIR
                                                                              "/tests/tsan.supp"));
    ProgramRunner service(builtProgram(QStringLiteral("printer-service")));
    service.setEnvironment(env);
    QVERIFY(service.start());
    QVERIFY(waitFor([&]() { return QFile::exists(root.cfgDir() + QStringLiteral("printerlist.ini")); }, 20000, 100));

    // About 30 s of churn; every step changes something that a worker or the
    // management loop reads.
    QStringList queues{QStringLiteral("Churn-KL3310-0")};
    for (int step = 0; step < 15; ++step) {
        const QString name = QStringLiteral("Churn-KL3310-%1").arg(step % 5);
        const QString address = kAddresses.at(step % kAddresses.size());
        if (queues.contains(name) && queues.size() > 1) {
            QVERIFY(cups.removeQueue(name));
            queues.removeAll(name);
        } else if (!queues.contains(name)) {
            QVERIFY(cups.addQueue(name, QStringLiteral("socket://%1:9100").arg(address), QStringLiteral("Varnik KL3310")));
            queues << name;
        }
        QMap<QString, QString> state{{QStringLiteral("state"), kStates.at(step % kStates.size())},
                                     {QStringLiteral("print_hold_seconds"), QStringLiteral("2")}};
        if (step % 4 == 3)
            state.insert(QStringLiteral("silent"), QStringLiteral("1"));
        simulator.setState(address, state);
        const int job = cups.submitJob(queues.first(), QByteArray("churn\n"));
        if (job > 0 && step % 2 == 0)
            cups.runClient(QStringLiteral("cancel"), {QString::number(job)});
        QTest::qWait(2000);
        QVERIFY2(service.isRunning(), service.readOutput().constData());
    }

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
