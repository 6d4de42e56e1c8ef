// The orderly stop of both programs, run as they are installed: printer-service on
// SIGTERM, SIGINT or SIGHUP ends its steps, leaves the private scheduler no subscription,
// says in the journal that it stopped and exits with 0 within 3 s, also while a network
// printer keeps it waiting for a reply; a second signal during the stop ends it at once;
// printer-tool quits with 0 on SIGTERM, as when a session logs out.
#include "CupsServer.h"
#include "FakeUdpPrinter.h"
#include "PrinterAddresses.h"
#include "RunProgram.h"
#include "SchedulerSubscriptions.h"
#include "SessionBus.h"
#include "TestRoot.h"
#include "WaitFor.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/types.h>

namespace {

constexpr int kStopBudgetMs = 3000;

// Waits up to ms for the program to end; also true when it had already ended.
bool WaitGone(ProgramRunner& program, int ms)
{
    if (program.process().state() == QProcess::NotRunning)
        return true;
    return program.waitForFinished(ms) || program.process().state() == QProcess::NotRunning;
}

QByteArray SignalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    }
    return QByteArray::number(signalNumber);
}

void SendSignal(const ProgramRunner& program, int signalNumber)
{
    ::kill(static_cast<pid_t>(program.pid()), signalNumber);
}

// The service started into root against cups; waits until the scheduler holds the
// subscription of its view, whose id goes to *subscription.
bool StartService(ProgramRunner& service, const TestRoot& root, const CupsServer& cups, int* subscription,
                  QString* why)
{
    service.setProgram(builtProgram(QStringLiteral("printer-service")));
    service.setEnvironment(root.programEnvironment(cups.clientEnvironment()));
    if (!service.start()) {
        *why = QStringLiteral("cannot start printer-service: %1").arg(service.errorString());
        return false;
    }
    SchedulerSubscriptions held;
    const bool subscribed = waitFor(
        [&] {
            held = SchedulerSubscriptions::Ask(cups.port());
            return (held.ok && !held.ids.isEmpty()) || !service.isRunning();
        },
        20000, 100);
    if (!subscribed || held.ids.size() != 1) {
        *why = QStringLiteral("no single subscription of the service (%1); its output:\n%2")
                   .arg(held.Describe(), QString::fromLocal8Bit(service.readOutput()));
        return false;
    }
    *subscription = held.ids.first();
    return true;
}

}  // namespace

class TestProgramStop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void serviceStopsInOrder_data();
    void serviceStopsInOrder();
    void serviceOnTheSystemBusEndsBothSubscriptions();
    void secondSignalEndsTheServiceAtOnce();
    void toolQuitsOnSigterm();

private:
    std::unique_ptr<TestRoot> m_root;
    std::unique_ptr<CupsServer> m_cups;
    FakeUdpPrinter m_silent;  // receives every query and never answers
    QString m_silentAddress;
};

void TestProgramStop::initTestCase()
{
    m_root = std::make_unique<TestRoot>();
    m_cups = std::make_unique<CupsServer>(m_root->cupsDir());
    QVERIFY2(m_cups->start(), qPrintable(m_cups->lastError()));
    m_silentAddress = PrinterAddresses::at(41, 2);
    QVERIFY(m_silent.start(m_silentAddress, [](const QByteArray&, int) { return QList<FakeReply>(); }));
    QVERIFY2(m_cups->addQueue(QStringLiteral("Office"), QStringLiteral("socket://%1:9100").arg(m_silentAddress),
                              QStringLiteral("Varnik KL3310")),
             qPrintable(m_cups->lastError()));
}

void TestProgramStop::cleanupTestCase()
{
    m_silent.stop();
    if (m_cups)
        m_cups->stop();
    m_cups.reset();
    m_root.reset();
}

void TestProgramStop::serviceStopsInOrder_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("whileWaitingForReply");

    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    // The worker has just sent its query and waits for a reply that never comes.
    QTest::newRow("SIGTERM while the printer does not answer") << int(SIGTERM) << true;
}

void TestProgramStop::serviceStopsInOrder()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, whileWaitingForReply);

    ProgramRunner service;
    int subscription = 0;
    QString why;
    QVERIFY2(StartService(service, *m_root, *m_cups, &subscription, &why), qPrintable(why));

    if (whileWaitingForReply) {
        // A new query arrives within a few seconds (the printer is asked again every
        // second after a failed query); the signal goes out the moment it is seen.
        const int queries = m_silent.requestCount();
        QVERIFY2(waitFor([&] { return m_silent.requestCount() > queries; }, 20000, 2),
                 "the service sent no query to the silent printer");
    }
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    SendSignal(service, signalNumber);
    const bool ended = WaitGone(service, kStopBudgetMs);
    const qint64 stopMs = sinceSignal.elapsed();
    const QByteArray output = service.readOutput();
    qInfo("stop on %s took %lld ms", QTest::currentDataTag(), static_cast<long long>(stopMs));

    QVERIFY2(ended, qPrintable(QStringLiteral("still running %1 ms after the signal; output:\n%2")
                                   .arg(kStopBudgetMs)
                                   .arg(QString::fromLocal8Bit(output))));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
    const SchedulerSubscriptions left = SchedulerSubscriptions::Ask(m_cups->port());
    QVERIFY2(left.ok && left.ids.isEmpty(),
             qPrintable(QStringLiteral("after the stop the scheduler holds %1 (the service's was %2)")
                            .arg(left.Describe())
                            .arg(subscription)));
    const QByteArray line = "printer-service stopped (" + SignalName(signalNumber) + ")";
    QVERIFY2(output.contains(line), qPrintable(QString::fromLocal8Bit(output)));
}

void TestProgramStop::serviceOnTheSystemBusEndsBothSubscriptions()
{
    // Where the scheduler's notifier sends to the bus the service listens on, the service
    // keeps a second subscription, which the scheduler pushes there; both end with it.
    TestRoot root;
    SessionBus bus(SessionBus::Kind::System);
    QVERIFY2(bus.isValid(), qPrintable(bus.error()));
    CupsServer cups(root.cupsDir());
    cups.setSystemBus(bus.address());
    QVERIFY2(cups.start(), qPrintable(cups.lastError()));
    QVERIFY2(cups.addQueue(QStringLiteral("Office"), QStringLiteral("socket://%1:9100").arg(m_silentAddress),
                           QStringLiteral("Varnik KL3310")),
             qPrintable(cups.lastError()));

    ProgramRunner service;
    service.setProgram(builtProgram(QStringLiteral("printer-service")));
    service.setEnvironment(bus.environment(root.programEnvironment(cups.clientEnvironment())));
    QVERIFY2(service.start(), qPrintable(service.errorString()));
    SchedulerSubscriptions held;
    QVERIFY2(waitFor(
                 [&] {
                     held = SchedulerSubscriptions::Ask(cups.port());
                     return held.ids.size() == 2 || !service.isRunning();
                 },
                 20000, 100)
                 && held.ids.size() == 2,
             qPrintable(held.Describe() + QLatin1Char('\n') + QString::fromLocal8Bit(service.readOutput())));

    SendSignal(service, SIGTERM);
    QVERIFY2(WaitGone(service, kStopBudgetMs), qPrintable(QString::fromLocal8Bit(service.readOutput())));
    QCOMPARE(service.exitCode(), 0);
    const SchedulerSubscriptions left = SchedulerSubscriptions::Ask(cups.port());
    QVERIFY2(left.ok && left.ids.isEmpty(), qPrintable(left.Describe()));
    cups.stop();
}

void TestProgramStop::secondSignalEndsTheServiceAtOnce()
{
    // A scheduler of this test alone: it is frozen while the service stops, so that the
    // cancel of the subscription waits for its time-out and the stop is still going on
    // when the second signal comes.
    TestRoot root;
    CupsServer cups(root.cupsDir());
    QVERIFY2(cups.start(), qPrintable(cups.lastError()));
    QVERIFY2(cups.addQueue(QStringLiteral("Office"), QStringLiteral("socket://%1:9100").arg(PrinterAddresses::at(41, 3)),
                           QStringLiteral("Varnik KL3310")),
             qPrintable(cups.lastError()));
    ProgramRunner service;
    int subscription = 0;
    QString why;
    QVERIFY2(StartService(service, root, cups, &subscription, &why), qPrintable(why));

    const pid_t scheduler = static_cast<pid_t>(cups.pid());
    ::kill(scheduler, SIGSTOP);
    SendSignal(service, SIGTERM);
    const bool endedAlone = WaitGone(service, 300);
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    SendSignal(service, SIGINT);
    const bool ended = WaitGone(service, 1000);
    const qint64 endMs = sinceSecond.elapsed();
    ::kill(scheduler, SIGCONT);
    qInfo("end after the second signal took %lld ms", static_cast<long long>(endMs));

    QVERIFY2(!endedAlone, "the stop ended before the second signal: nothing was left to cut short");
    QVERIFY2(ended, "the second signal did not end the service at once");
    // Ended by the signal itself, not by the orderly stop finishing meanwhile.
    QCOMPARE(service.exitStatus(), QProcess::CrashExit);
    cups.stop();
}

void TestProgramStop::toolQuitsOnSigterm()
{
    TestRoot root;
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QDir(home.path()).mkdir(QStringLiteral("runtime"));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = root.programEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/state"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    ProgramRunner tool(builtProgram(QStringLiteral("printer-tool")));
    tool.setEnvironment(env);
    QVERIFY(tool.start({QStringLiteral("-hide")}));
    QByteArray output;
    QVERIFY2(waitFor(
                 [&] {
                     output += tool.readOutput();
                     return output.contains("printer-tool") || !tool.isRunning();
                 },
                 15000),
             "printer-tool wrote no start line");
    QVERIFY2(tool.isRunning(), output.constData());

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    SendSignal(tool, SIGTERM);
    const bool ended = WaitGone(tool, kStopBudgetMs);
    qInfo("printer-tool quit on SIGTERM in %lld ms", static_cast<long long>(sinceSignal.elapsed()));
    output += tool.readOutput();
    QVERIFY2(ended, output.constData());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestProgramStop)
#include "tst_program_stop.moc"
