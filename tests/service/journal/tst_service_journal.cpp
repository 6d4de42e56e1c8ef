// printer-service's event lines on standard error: one line per event and none per poll,
// against a simulated network printer and a private scheduler; and the file log that
// --log (or VARNIK_LOG=1) turns on, with old files pruned.
#include "PrinterAddresses.h"
#include "CupsServer.h"
#include "PrinterSimulator.h"
#include "RunProgram.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

// The supported model in another letter case: watched, and asked in the standard reply
// layout, whose error codes the service decodes (the KZ layout as the service reads it
// carries none).
const QString kStandardModel = QStringLiteral("varnik kl3310");

// The journal sequence's printer runs for the whole test: the other cases use printers of
// their own.
QString PrinterAddress(int host = 7)
{
    return PrinterAddresses::at(61, host);
}

// printer-service started into a test root; its standard error collected line by line.
class ServiceRun
{
public:
    ServiceRun(const TestRoot& root, const CupsServer& cups, const QStringList& args = {},
               const QMap<QString, QString>& extraEnv = {})
    {
        QProcessEnvironment env = root.programEnvironment(cups.clientEnvironment());
        env.remove(QStringLiteral("JOURNAL_STREAM"));  // lines without priority prefixes
        env.remove(QStringLiteral("VARNIK_LOG"));
        // The journal's lines, not the cadences, are under test here: a new printer's first
        // pass and an off-line printer's passes last 1 s instead of 10 s.
        env.insert(QStringLiteral("VARNIK_TEST_CADENCE_DIVISOR"), QStringLiteral("10"));
        for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
            env.insert(it.key(), it.value());
        m_service.setEnvironment(env);
        m_service.setChannelMode(QProcess::SeparateChannels);
        m_service.setOutputFile(QProcess::nullDevice());
        QObject::connect(&m_service.process(), &QProcess::readyReadStandardError, [this] { Collect(); });
        m_started = m_service.start(args);
    }
    ~ServiceRun() { m_service.stop(5000); }

    bool started() const { return m_started; }
    const QStringList& lines() const { return m_lines; }

    // Waits until a line containing text has arrived.
    bool waitForLine(const QString& text, int timeoutMs)
    {
        return QTest::qWaitFor([&] { return count(text) > 0; }, timeoutMs);
    }
    int count(const QString& text) const
    {
        int n = 0;
        for (const QString& line : m_lines)
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    QString dump() const { return m_lines.join(QLatin1Char('\n')); }

private:
    void Collect()
    {
        m_partial += m_service.process().readAllStandardError();
        int end = 0;
        while ((end = m_partial.indexOf('\n')) >= 0) {
            m_lines << QString::fromLocal8Bit(m_partial.left(end));
            m_partial.remove(0, end + 1);
        }
    }

    ProgramRunner m_service{builtProgram(QStringLiteral("printer-service"))};
    bool m_started = false;
    QByteArray m_partial;
    QStringList m_lines;
};

}  // namespace

class TestServiceJournal : public QObject
{
    Q_OBJECT

private slots:
    // One service watches one printer through a sequence of events, a step per function;
    // each step waits for its own lines, and the last one checks the whole journal.
    void initTestCase();
    void cleanupTestCase();
    void startLines();
    void errorAppearsAndClears();
    void schedulerStoppedAndStarted();
    void printerSilentAndBack();
    void oneLinePerEvent();

    void unwritableCfg();
    void fileLog_data();
    void fileLog();

private:
    // Waits until the printer has been asked count more times than now: proof that the
    // service went through that many polls.
    bool waitForPolls(int count, int deadlineMs = 30000);
    QByteArray dump() const;

    QString m_address;
    std::unique_ptr<TestRoot> m_root;
    std::unique_ptr<CupsServer> m_cups;
    std::unique_ptr<PrinterSimulator> m_sim;
    std::unique_ptr<ServiceRun> m_service;
};

void TestServiceJournal::initTestCase()
{
    m_address = PrinterAddress();
    m_root = std::make_unique<TestRoot>();
    m_cups = std::make_unique<CupsServer>(m_root->cupsDir());
    QVERIFY2(m_cups->start(), qPrintable(m_cups->lastError()));
    QVERIFY2(m_cups->addQueue(QStringLiteral("Office"), QStringLiteral("socket://%1:9100").arg(m_address),
                              kStandardModel),
             qPrintable(m_cups->lastError()));
    m_sim = std::make_unique<PrinterSimulator>();
    QVERIFY2(m_sim->start(m_root->root() + QStringLiteral("sim"), {{m_address, QStringLiteral("std")}}),
             qPrintable(m_sim->lastError()));
    // A busy printer is asked every second: many polls, each of which must stay silent.
    QVERIFY(m_sim->setState(m_address, {{"state", "busy"}}));
    m_service = std::make_unique<ServiceRun>(*m_root, *m_cups);
    QVERIFY(m_service->started());
}

void TestServiceJournal::cleanupTestCase()
{
    m_service.reset();
    m_sim.reset();
    m_cups.reset();
    m_root.reset();
}

bool TestServiceJournal::waitForPolls(int count, int deadlineMs)
{
    const int target = m_sim->requestCount(m_address) + count;
    return QTest::qWaitFor([&] { return m_sim->requestCount(m_address) >= target; }, deadlineMs);
}

QByteArray TestServiceJournal::dump() const
{
    return QStringLiteral("printer asked %1 times; journal:\n%2")
        .arg(m_sim ? m_sim->requestCount(m_address) : 0)
        .arg(m_service ? m_service->dump() : QString())
        .toLocal8Bit();
}

void TestServiceJournal::startLines()
{
    QVERIFY(m_service && m_service->started());
    QVERIFY2(m_service->waitForLine(QStringLiteral("[Office] on-line"), 40000), dump().constData());
    QCOMPARE(m_service->lines().value(0),
             QStringLiteral("printer-service " VARNIK_VERSION " started, installation root ") + m_root->root());
    QCOMPARE(m_service->lines().value(1),
             QStringLiteral("watching 1 queue: Office (%1, network %2)").arg(kStandardModel, m_address));
}

void TestServiceJournal::errorAppearsAndClears()
{
    QVERIFY(m_service && m_service->started());
    QVERIFY(m_sim->setState(m_address, {{"state", "busy"}, {"errors", "0x11B0"}}));
    QVERIFY2(m_service->waitForLine(QStringLiteral("[Office] error 34 (paper jam inside)"), 15000), dump().constData());
    // Polls of the jammed printer, each with the same reply: no line.
    QVERIFY2(waitForPolls(3), dump().constData());
    QVERIFY2(m_service->count(QStringLiteral("[Office] error 34")) == 1, dump().constData());
    QVERIFY(m_sim->setState(m_address, {{"state", "busy"}}));
    QVERIFY2(m_service->waitForLine(QStringLiteral("[Office] error 34 (paper jam inside) cleared"), 15000),
             dump().constData());
}

void TestServiceJournal::schedulerStoppedAndStarted()
{
    QVERIFY(m_service && m_service->started());
    // One line each, although every worker pass asks the scheduler while it is away.
    m_cups->stop();
    QVERIFY2(m_service->waitForLine(QStringLiteral("CUPS scheduler unreachable"), 15000), dump().constData());
    QVERIFY2(waitForPolls(3), dump().constData());
    QVERIFY2(m_service->count(QStringLiteral("CUPS scheduler unreachable")) == 1, dump().constData());
    QVERIFY2(m_cups->start(), qPrintable(m_cups->lastError()));
    QVERIFY2(m_service->waitForLine(QStringLiteral("CUPS scheduler reachable again"), 20000), dump().constData());
}

void TestServiceJournal::printerSilentAndBack()
{
    QVERIFY(m_service && m_service->started());
    // Silent: off-line after the six failures in a row, then back.
    QVERIFY(m_sim->setState(m_address, {{"state", "busy"}, {"silent", "1"}}));
    QVERIFY2(m_service->waitForLine(QStringLiteral("[Office] off-line after 6 failed queries: no valid reply within 2 s"),
                                    40000),
             dump().constData());
    const int onLine = m_service->count(QStringLiteral("[Office] on-line"));
    QVERIFY(m_sim->setState(m_address, {{"state", "busy"}}));
    QVERIFY2(QTest::qWaitFor([&] { return m_service->count(QStringLiteral("[Office] on-line")) == onLine + 1; }, 30000),
             dump().constData());
}

void TestServiceJournal::oneLinePerEvent()
{
    QVERIFY(m_service && m_service->started());
    // Further polls of an unchanged printer add nothing.
    QVERIFY2(waitForPolls(3), dump().constData());
    const QStringList expected = {
        QStringLiteral("started, installation root"),
        QStringLiteral("watching 1 queue"),
        QStringLiteral("[Office] on-line"),
        QStringLiteral("[Office] error 34 (paper jam inside)"),
        QStringLiteral("[Office] error 34 (paper jam inside) cleared"),
        QStringLiteral("CUPS scheduler unreachable"),
        QStringLiteral("CUPS scheduler reachable again"),
        QStringLiteral("[Office] off-line after 6 failed queries"),
        QStringLiteral("[Office] on-line"),
    };
    QVERIFY2(m_service->lines().size() == expected.size(), dump().constData());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(m_service->lines().at(i).contains(expected.at(i)),
                 qPrintable(QStringLiteral("line %1 is not \"%2\"\n").arg(i).arg(expected.at(i)) + dump()));
}

void TestServiceJournal::unwritableCfg()
{
    const QString address = PrinterAddress(8);
    TestRoot root;
    // A regular file where cfg/ belongs: nothing can be written below it, even as root.
    root.writeFile(QStringLiteral("cfg"), "not a directory");
    CupsServer cups(root.cupsDir());
    QVERIFY2(cups.start(), qPrintable(cups.lastError()));
    QVERIFY2(cups.addQueue(QStringLiteral("Office"), QStringLiteral("socket://%1:9100").arg(address),
                           QStringLiteral("Varnik KL3310")),
             qPrintable(cups.lastError()));
    PrinterSimulator sim;
    QVERIFY2(sim.start(root.root() + QStringLiteral("sim"), {{address, QStringLiteral("kz")}}), qPrintable(sim.lastError()));
    QVERIFY(sim.setState(address, {{"state", "busy"}}));

    ServiceRun service(root, cups);
    QVERIFY(service.started());
    const QString statusFile = root.root() + QStringLiteral("cfg/Office.dat");
    QVERIFY2(service.waitForLine(QStringLiteral("[Office] cannot write %1: ").arg(statusFile), 40000), qPrintable(service.dump()));
    const QString heartbeat = QStringLiteral("cannot write %1: ").arg(root.root() + QStringLiteral("cfg/service.hb"));
    QVERIFY2(service.waitForLine(heartbeat, 15000), qPrintable(service.dump()));
    // More polls and at least one more management cycle (the busy printer is asked every
    // second), each failing again.
    const int polled = sim.requestCount(address);
    QVERIFY2(QTest::qWaitFor([&] { return sim.requestCount(address) >= polled + 6; }, 30000),
             qPrintable(service.dump()));
    QVERIFY2(service.count(QStringLiteral("[Office] cannot write")) == 1, qPrintable(service.dump()));
    QVERIFY2(service.count(heartbeat) == 1, qPrintable(service.dump()));
    // The system's reason follows the path.
    for (const QString& line : service.lines()) {
        if (line.contains(QStringLiteral("cannot write")))
            QVERIFY2(line.contains(QStringLiteral("directory")), qPrintable(line));
    }
}

void TestServiceJournal::fileLog_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("env");
    QTest::addColumn<bool>("logged");
    QTest::newRow("--log") << QStringList{QStringLiteral("--log")} << QString() << true;
    QTest::newRow("VARNIK_LOG=1") << QStringList() << QStringLiteral("1") << true;
    QTest::newRow("neither") << QStringList() << QString() << false;
}

void TestServiceJournal::fileLog()
{
    QFETCH(QStringList, args);
    QFETCH(QString, env);
    QFETCH(bool, logged);
    TestRoot root;
    // Files of earlier runs: with the new one, ten are kept.
    const QString logDir = root.root() + QStringLiteral("log/");
    QVERIFY(QDir().mkpath(logDir));
    for (int i = 0; i < 12; ++i) {
        QFile old(logDir + QStringLiteral("log_srv_20240102_0300%1_0.log").arg(i, 2, 10, QLatin1Char('0')));
        QVERIFY(old.open(QIODevice::WriteOnly));
    }
    CupsServer cups(root.cupsDir());
    QVERIFY2(cups.start(), qPrintable(cups.lastError()));

    QMap<QString, QString> extra;
    if (!env.isEmpty())
        extra.insert(QStringLiteral("VARNIK_LOG"), env);
    ServiceRun service(root, cups, args, extra);
    QVERIFY(service.started());
    QVERIFY2(service.waitForLine(QStringLiteral("watching no queues"), 20000), qPrintable(service.dump()));

    const QStringList files = QDir(logDir).entryList({QStringLiteral("log_srv_*.log")}, QDir::Files, QDir::Name);
    if (!logged) {
        QCOMPARE(files.size(), 12);
        return;
    }
    QCOMPARE(files.size(), 10);
    QVERIFY(!files.contains(QStringLiteral("log_srv_20240102_030002_0.log")));
    QVERIFY(files.contains(QStringLiteral("log_srv_20240102_030003_0.log")));
    QFile current(logDir + files.last());
    QVERIFY(current.open(QIODevice::ReadOnly));
    const QByteArray text = current.readAll();
    // The detailed log holds the design's lines and the event lines as well.
    QVERIFY2(text.contains("Start service, enable log"), text.constData());
    QVERIFY2(text.contains("event: watching no queues"), text.constData());
}

QTEST_GUILESS_MAIN(TestServiceJournal)
#include "tst_service_journal.moc"
