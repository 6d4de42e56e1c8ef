// The private CUPS scheduler fixture with the real cupsd, lpadmin, lp, lpstat and
// cancel, printing to the simulator's print port and to the usb backend script.
#include "PrinterAddresses.h"
#include "CupsServer.h"
#include "PrinterSimulator.h"
#include "TestRoot.h"
#include "WaitFor.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {

// The one printer the simulator is started with; socket jobs sent to kAddress on kPrintPort reach
// it and are held there.
const QString kAddress = PrinterAddresses::at(2, 2);
constexpr int kPrintPort = 9100;
// Upper bound for each waitFor poll on the scheduler's state.
constexpr int kDeadlineMs = 15000;

// Name of the real user id, used with lpstat -u; falls back to "root" when getpwuid finds no
// entry.
QString currentUser()
{
    const passwd* pw = ::getpwuid(::getuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("root");
}

// An unreadable or missing file gives an empty array, so a later contains() check fails instead of
// the test erroring.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestCupsServer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in declaration order, and later ones rely on earlier ones:
    // environmentReachesChildProcesses looks up the KL3310 queue added by a queueAppearsWithItsPpd
    // row, and stopEndsTheScheduler ends the scheduler, so it must stay last.
    void initTestCase();
    void cleanupTestCase();
    void queueAppearsWithItsPpd_data();
    void queueAppearsWithItsPpd();
    void heldSocketJobIsCancelledByUser();
    void usbJobHeldWhileFlagExists();
    void removedQueueLeavesPrintersConf();
    void environmentReachesChildProcesses();
    void stopEndsTheScheduler();

private:
    QString lpstatJobs(const QString& queue) const;
    bool queuePrinting(const QString& queue) const;

    // m_root and m_simDir are declared before m_sim, so the simulator is destroyed before the
    // directories it uses.
    TestRoot m_root;
    QTemporaryDir m_simDir;
    PrinterSimulator m_sim;
    // Owned here: created in initTestCase and deleted in cleanupTestCase.
    CupsServer* m_cups = nullptr;
};

// The simulator starts first, so the socket printer is listening before any queue points at it;
// any failure here aborts the whole test case.
void TestCupsServer::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(m_simDir.isValid());
    QVERIFY2(m_sim.start(m_simDir.path(), {{kAddress, QStringLiteral("std")}}, kPrintPort),
             qPrintable(m_sim.lastError()));
    m_cups = new CupsServer(m_root.cupsDir());
    QVERIFY2(m_cups->start(), qPrintable(m_cups->lastError()));
    QVERIFY(m_cups->port() > 0);
}

void TestCupsServer::cleanupTestCase()
{
    delete m_cups;
    m_cups = nullptr;
}

// Lists every job of this user on the queue, completed ones included (-W all), in long form, so
// the "Alerts:" lines of each job can be searched.
QString TestCupsServer::lpstatJobs(const QString& queue) const
{
    return QString::fromUtf8(
        m_cups->runClient(QStringLiteral("lpstat"),
                          {QStringLiteral("-u"), currentUser(), QStringLiteral("-W"), QStringLiteral("all"),
                           QStringLiteral("-l"), QStringLiteral("-o"), queue})
            .out);
}

// True only while lpstat -p reports the queue as "now printing".
bool TestCupsServer::queuePrinting(const QString& queue) const
{
    return m_cups->runClient(QStringLiteral("lpstat"), {QStringLiteral("-p"), queue}).out.contains("now printing");
}

void TestCupsServer::queueAppearsWithItsPpd_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("model");
    QTest::newRow("plain") << QStringLiteral("KL3310") << QStringLiteral("socket://%1:9100").arg(PrinterAddresses::at(2, 3))
                           << QStringLiteral("Varnik KL3310");
    // The name must reach lpadmin as a single argument and appear literally in printers.conf,
    // shell characters and umlaut included.
    QTest::newRow("shell characters and non-ASCII")
        << QStringLiteral("Büro;$(id)&|<x>*") << QStringLiteral("socket://%1:9100").arg(PrinterAddresses::at(2, 4))
        << QStringLiteral("Varnik KL4410 Pro");
    QTest::newRow("usb") << QStringLiteral("usb-printer") << QStringLiteral("usb://Varnik/KL3310?serial=SN0001ABC")
                         << QStringLiteral("Varnik KL3310");
}

void TestCupsServer::queueAppearsWithItsPpd()
{
    QFETCH(QString, name);
    QFETCH(QString, uri);
    QFETCH(QString, model);
    QVERIFY2(m_cups->addQueue(name, uri, model), qPrintable(m_cups->lastError()));

    // The plain concatenation assumes cupsDir ends with a separator; the next checks compare
    // against the cleaned form.
    const QString conf = QString::fromUtf8(readFile(m_root.cupsDir() + QStringLiteral("printers.conf")));
    QVERIFY2(conf.contains(QStringLiteral("<Printer %1>").arg(name)), qPrintable(conf));
    QVERIFY(conf.contains(QStringLiteral("DeviceURI %1").arg(uri)));
    QCOMPARE(m_cups->printersConf(), QDir::cleanPath(m_root.cupsDir() + QStringLiteral("printers.conf")));

    // Each queue's PPD is expected under ppd/<name>.ppd, with the model as its ModelName.
    const QByteArray ppd = readFile(m_root.cupsDir() + QStringLiteral("ppd/") + name + QStringLiteral(".ppd"));
    QVERIFY(ppd.contains("*ModelName: \"" + model.toUtf8() + "\""));
}

void TestCupsServer::heldSocketJobIsCancelledByUser()
{
    const QString queue = QStringLiteral("held;'q'");
    // CUPS itself refuses quotes in a queue name; the name without them is used.
    QVERIFY(!m_cups->addQueue(queue, QStringLiteral("socket://%1:%2").arg(kAddress).arg(kPrintPort),
                              QStringLiteral("Varnik KL3310")));
    // "$HOME" must stay literal in the queue name, not be expanded.
    const QString name = QStringLiteral("held;$HOME");
    QVERIFY2(m_cups->addQueue(name, QStringLiteral("socket://%1:%2").arg(kAddress).arg(kPrintPort),
                              QStringLiteral("Varnik KL3310")),
             qPrintable(m_cups->lastError()));

    const int job = m_cups->submitJob(name, QByteArray(4096, 'p'));
    QVERIFY2(job > 0, qPrintable(m_cups->lastError()));
    QVERIFY2(waitFor([&] { return queuePrinting(name); }, kDeadlineMs), qPrintable(lpstatJobs(name)));
    QVERIFY(lpstatJobs(name).contains(QStringLiteral("Alerts: job-printing")));
    // Still printing a moment later: the simulator holds the connection.
    QTest::qWait(300);
    QVERIFY(queuePrinting(name));

    QVERIFY(m_cups->runClient(QStringLiteral("cancel"), {name}).ok());
    // The job's line starts with "queue-id", for example "held;$HOME-3" for job 3.
    const QString jobLine = QStringLiteral("%1-%2").arg(name).arg(job);
    QVERIFY2(waitFor(
                 [&] {
                     const QString out = lpstatJobs(name);
                     const int at = out.indexOf(jobLine);
                     // The alert must come after this job's line, so an alert from an earlier job
                     // in the same output does not count.
                     return at >= 0 && out.indexOf(QStringLiteral("Alerts: job-canceled-by-user"), at) > at;
                 },
                 kDeadlineMs),
             qPrintable(lpstatJobs(name)));
    // No job left to cancel.
    QVERIFY(!m_cups->runClient(QStringLiteral("cancel"), {name}).ok());
}

void TestCupsServer::usbJobHeldWhileFlagExists()
{
    const QString name = QStringLiteral("usb-held");
    QVERIFY2(m_cups->addQueue(name, QStringLiteral("usb://Varnik/KL3310?serial=SN0002"), QStringLiteral("Varnik KL3310")),
             qPrintable(m_cups->lastError()));
    // While the hold is set, the usb backend keeps the job printing; clearing it lets the job
    // complete.
    m_cups->setUsbHold(true);
    const int job = m_cups->submitJob(name, "hello\n");
    QVERIFY(job > 0);
    // On a timeout the last 3000 characters of the scheduler's error log are shown.
    QVERIFY2(waitFor([&] { return queuePrinting(name); }, kDeadlineMs), qPrintable(m_cups->errorLog().right(3000)));
    QTest::qWait(300);
    QVERIFY(queuePrinting(name));

    m_cups->setUsbHold(false);
    QVERIFY(waitFor([&] { return !queuePrinting(name); }, kDeadlineMs));
    // The job must be found among completed jobs, not merely gone from the printing state.
    const ProgramResult done = m_cups->runClient(
        QStringLiteral("lpstat"), {QStringLiteral("-W"), QStringLiteral("completed"), QStringLiteral("-o"), name});
    QVERIFY2(done.out.contains(QStringLiteral("%1-%2").arg(name).arg(job).toUtf8()), done.out.constData());
}

void TestCupsServer::removedQueueLeavesPrintersConf()
{
    const QString name = QStringLiteral("to-remove");
    QVERIFY(m_cups->addQueue(name, QStringLiteral("socket://%1:9100").arg(PrinterAddresses::at(2, 5)), QStringLiteral("Varnik KL3310")));
    QVERIFY(readFile(m_cups->printersConf()).contains("<Printer to-remove>"));
    QVERIFY(m_cups->removeQueue(name));
    QVERIFY(!readFile(m_cups->printersConf()).contains("<Printer to-remove>"));
    QVERIFY(!QFile::exists(m_cups->ppdPath(name)));
    // Removing a queue that no longer exists must fail.
    QVERIFY(!m_cups->removeQueue(name));
}

void TestCupsServer::environmentReachesChildProcesses()
{
    {
        // The inner block destroys this unstarted server before the shared one's environment is
        // applied.
        CupsServer other(m_root.cupsDir());  // not started: only its environment is used
        QCOMPARE(other.clientEnvironment().value(QStringLiteral("CUPS_SERVER")), other.socketPath());
    }
    // Sets CUPS_SERVER in this process, so child processes inherit it.
    m_cups->applyToProcessEnvironment();
    QCOMPARE(qgetenv("CUPS_SERVER"), QFile::encodeName(m_cups->socketPath()));
    // A plain QProcess started by code under test reaches this scheduler.
    QProcess lpstat;
    // KL3310 comes from the "plain" row of queueAppearsWithItsPpd.
    lpstat.start(QStringLiteral("lpstat"), {QStringLiteral("-v"), QStringLiteral("KL3310")});
    QVERIFY(lpstat.waitForFinished(10000));
    QVERIFY(lpstat.readAllStandardOutput().contains(QStringLiteral("socket://%1:9100").arg(PrinterAddresses::at(2, 3)).toLatin1()));
}

void TestCupsServer::stopEndsTheScheduler()
{
    const qint64 pid = m_cups->pid();
    QVERIFY(pid > 0);
    m_cups->stop();
    QVERIFY(!m_cups->isRunning());
    // Signal 0 only checks whether the process exists; a nonzero result means it is gone.
    QVERIFY(::kill(static_cast<pid_t>(pid), 0) != 0);
    // lpstat -r reports whether a scheduler answers on the socket.
    QVERIFY(!m_cups->runClient(QStringLiteral("lpstat"), {QStringLiteral("-r")}).out.contains("scheduler is running"));
}

QTEST_GUILESS_MAIN(TestCupsServer)
#include "tst_CupsServer.moc"
