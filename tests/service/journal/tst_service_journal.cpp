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

namespace {

// The supported model in another letter case: watched, and asked in the standard reply
// layout, whose error codes the service decodes (the KZ layout as the service reads it
// carries none).
const QString kStandardModel = QStringLiteral("varnik kl3310");

QString PrinterAddress()
{
    return PrinterAddresses::at(61, 7);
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
    void printerEventsOneLineEach();
    void unwritableCfg();
    void fileLog_data();
    void fileLog();
};

void TestServiceJournal::printerEventsOneLineEach()
{
    const QString address = PrinterAddress();
    TestRoot root;
    CupsServer cups(root.cupsDir());
    QVERIFY2(cups.start(), qPrintable(cups.lastError()));
    QVERIFY2(cups.addQueue(QStringLiteral("Office"), QStringLiteral("socket://%1:9100").arg(address),
                           kStandardModel),
             qPrintable(cups.lastError()));
    PrinterSimulator sim;
    QVERIFY2(sim.start(root.root() + QStringLiteral("sim"), {{address, QStringLiteral("std")}}), qPrintable(sim.lastError()));
    // A busy printer is asked every second: many polls, each of which must stay silent.
    QVERIFY(sim.setState(address, {{"state", "busy"}}));

    ServiceRun service(root, cups);
    QVERIFY(service.started());
    QVERIFY2(service.waitForLine(QStringLiteral("[Office] on-line"), 40000), qPrintable(service.dump()));
    QCOMPARE(service.lines().value(0), QStringLiteral("printer-service " VARNIK_VERSION " started, installation root ") + root.root());
    QCOMPARE(service.lines().value(1),
             QStringLiteral("watching 1 queue: Office (%1, network %2)").arg(kStandardModel, address));

    QVERIFY(sim.setState(address, {{"state", "busy"}, {"errors", "0x11B0"}}));
    QVERIFY2(service.waitForLine(QStringLiteral("[Office] error 34 (paper jam inside)"), 15000), qPrintable(service.dump()));
    // Polls of the jammed printer, each with the same reply: no line.
    const int polledBefore = sim.requestCount(address);
    QTest::qWait(4000);
    QVERIFY2(sim.requestCount(address) - polledBefore >= 3, qPrintable(QString::number(sim.requestCount(address))));
    QVERIFY(sim.setState(address, {{"state", "busy"}}));
    QVERIFY2(service.waitForLine(QStringLiteral("[Office] error 34 (paper jam inside) cleared"), 15000), qPrintable(service.dump()));

    // The scheduler stopped and started: one line each, although every worker pass asks it.
    cups.stop();
    QVERIFY2(service.waitForLine(QStringLiteral("CUPS scheduler unreachable"), 15000), qPrintable(service.dump()));
    QTest::qWait(4000);
    QVERIFY2(cups.start(), qPrintable(cups.lastError()));
    QVERIFY2(service.waitForLine(QStringLiteral("CUPS scheduler reachable again"), 20000), qPrintable(service.dump()));

    // Silent: off-line after the design's six failures in a row, then back.
    QVERIFY(sim.setState(address, {{"state", "busy"}, {"silent", "1"}}));
    QVERIFY2(service.waitForLine(QStringLiteral("[Office] off-line after 6 failed queries: no valid reply within 2 s"), 40000),
             qPrintable(service.dump()));
    QVERIFY(sim.setState(address, {{"state", "busy"}}));
    QVERIFY2(QTest::qWaitFor([&] { return service.count(QStringLiteral("[Office] on-line")) == 2; }, 25000),
             qPrintable(service.dump()));
    QTest::qWait(3000);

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
    qInfo().noquote() << service.dump();
    QCOMPARE(service.lines().size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(service.lines().at(i).contains(expected.at(i)), qPrintable(service.dump()));
}

void TestServiceJournal::unwritableCfg()
{
    const QString address = PrinterAddress();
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
    QTest::qWait(6000);  // more polls and management cycles, each failing again
    QCOMPARE(service.count(QStringLiteral("[Office] cannot write")), 1);
    QCOMPARE(service.count(heartbeat), 1);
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
