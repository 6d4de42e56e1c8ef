// printer-service against a scheduler that never finishes an answer (one byte every
// 50 ms): every request still ends at its 2 s deadline, the journal says so within 3 s,
// and a busy printer's polling keeps its cadence (at most one request time-out per pass).
#include "CupsServer.h"
#include "PrinterAddresses.h"
#include "PrinterSimulator.h"
#include "RunProgram.h"
#include "TestRoot.h"
#include "TricklingScheduler.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

class TestTricklingScheduler : public QObject
{
    Q_OBJECT

private slots:
    void requestsEndAtTheirDeadline();
};

void TestTricklingScheduler::requestsEndAtTheirDeadline()
{
    TestRoot root;
    QVERIFY(root.isValid());
    TricklingScheduler trickle(50);
    QVERIFY(trickle.isListening());

    const QString address = PrinterAddresses::at(9, 2);
    const QString queue = QStringLiteral("Busy-KL3310");
    QVERIFY(CupsServer::writePpd(root.cupsDir() + QStringLiteral("ppd/") + queue + QStringLiteral(".ppd"),
                                 QStringLiteral("Varnik KL3310")));
    QFile conf(root.cupsDir() + QStringLiteral("printers.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("<Printer " + queue.toUtf8() + ">\nDeviceURI socket://" + address.toLatin1() + ":9100\n</Printer>\n");
    conf.close();
    PrinterSimulator sim;
    QVERIFY2(sim.start(root.root() + QStringLiteral("sim"), {{address, QStringLiteral("kz")}}),
             qPrintable(sim.lastError()));
    QVERIFY(sim.setState(address, {{"state", "busy"}}));

    ProgramRunner service(builtProgram(QStringLiteral("printer-service")));
    QProcessEnvironment env = root.programEnvironment();
    env.insert(QStringLiteral("CUPS_SERVER"), QString::fromLatin1(trickle.server()));
    env.remove(QStringLiteral("JOURNAL_STREAM"));
    service.setEnvironment(env);
    service.setChannelMode(QProcess::SeparateChannels);
    service.setOutputFile(QProcess::nullDevice());
    QVERIFY(service.start());
    QByteArray journal;
    auto readJournal = [&] {
        journal += service.process().readAllStandardError();
        return journal;
    };

    // The first request: from the moment the scheduler took its connection to the line.
    QVERIFY(QTest::qWaitFor([&] { return !trickle.connections().isEmpty(); }, 15000));
    QElapsedTimer sinceFirstRequest;
    sinceFirstRequest.start();
    const bool reported = QTest::qWaitFor([&] { return readJournal().contains("timed out"); }, 3000);
    const qint64 lineAfterMs = sinceFirstRequest.elapsed();
    qInfo("time-out line %lld ms after the first request reached the scheduler", lineAfterMs);
    QVERIFY2(reported, journal.constData());
    QVERIFY2(journal.contains("CUPS scheduler unreachable: request timed out"), journal.constData());

    // A busy printer is asked every second; a request that cannot end before its deadline
    // costs at most 2 s of a pass: at least one query per 3 s. Counted from its second
    // query on (until its first answer it counts as off-line, whose pass lasts 10 s).
    QVERIFY(QTest::qWaitFor([&] { return sim.requestCount(address) >= 2; }, 30000));
    const int windowMs = 12000;
    const int before = sim.requestCount(address);
    QTest::qWait(windowMs);
    const int asked = sim.requestCount(address) - before;
    qInfo("busy printer asked %d times in %d ms", asked, windowMs);

    QVERIFY2(asked >= windowMs / 3000, qPrintable(QString::number(asked)));

    // Every connection the service made was let go at its deadline.
    const QList<TricklingScheduler::Connection> connections = trickle.connections();
    qint64 longest = 0;
    int closed = 0;
    for (const TricklingScheduler::Connection& connection : connections) {
        if (connection.heldMs >= 0) {
            ++closed;
            longest = qMax(longest, connection.heldMs);
        }
    }
    qInfo("%d connections, %d closed, the longest held %lld ms", int(connections.size()), closed, longest);
    QVERIFY(closed >= 2);
    QVERIFY2(longest < 3000, qPrintable(QString::number(longest)));
    QVERIFY(service.isRunning());
    QVERIFY(service.stop());
}

QTEST_GUILESS_MAIN(TestTricklingScheduler)
#include "tst_trickling_scheduler.moc"
