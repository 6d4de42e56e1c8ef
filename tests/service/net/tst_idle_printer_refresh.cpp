// A ready network printer whose queue does not print is still asked now and then: one
// switched off, or with its cover opened, while idle must not stay "ready" until the
// next job. The management cycle and its status worker run in this process against a
// private cupsd (the queue idle) and a simulated printer on a loopback address of its own. The change comes
// right after a query, the latest moment for the next idle query to notice it.
#include "FileContract.h"
#include "PrinterAddresses.h"
#include "CupsServer.h"
#include "PrinterSimulator.h"
#include "SharedListProbe.h"
#include "TestRoot.h"
#include "ManagementCycle.h"
#include "StatusPoller.h"
#include "StatusDecoder.h"
#include "VarnikPaths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <algorithm>

namespace {

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The error codes that the tool reads from a KZ status file (the reply behind 7 zero bytes).
std::vector<unsigned long> ErrorsShown(const QByteArray& statusFile)
{
    StatusDecoder decoder(ProgramKind::Tool);
    if (!decoder.parseRecvBufKz(reinterpret_cast<const unsigned char*>(statusFile.constData()),
                                 static_cast<unsigned long>(statusFile.size()))
        || decoder.nErrorCount == 0)
        return {};
    return decoder.vecErrorCode;
}

}  // namespace

class TestIdlePrinterRefresh : public QObject
{
    Q_OBJECT

private slots:
    void changeWhileIdleIsNoticed_data();
    void changeWhileIdleIsNoticed();
};

void TestIdlePrinterRefresh::changeWhileIdleIsNoticed_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("goesOffline");
    QTest::addColumn<int>("idleQueryMs");  // the idle printer's query cadence of the run
    QTest::addColumn<int>("queries");      // queries from the change until it shows

    // The next idle query, then six failed ones at the busy cadence (2 s time-out + 1 s);
    // on the real clock.
    QTest::newRow("switched off") << PrinterAddresses::at(8, 2) << QStringLiteral("silent")
                                  << QStringLiteral("1") << true << PollCadence().idleQueryMs << 6;
    // The next idle query brings the error; on a clock ten times faster.
    QTest::newRow("cover opened") << PrinterAddresses::at(8, 3) << QStringLiteral("errors")
                                  << QStringLiteral("0x1106") << false << PollCadence().idleQueryMs / 10 << 1;
}

void TestIdlePrinterRefresh::changeWhileIdleIsNoticed()
{
    QFETCH(QString, address);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, goesOffline);
    QFETCH(int, idleQueryMs);
    QFETCH(int, queries);
    // When it is due, with generous slack for a loaded machine.
    const int dueMs = idleQueryMs + (goesOffline ? 6 * 3000 : 0);
    const int boundMs = dueMs + dueMs / 2 + 5000;

    const QString queue = QStringLiteral("Idle-KL3310");
    TestRoot root;
    QVERIFY(root.isValid());
    CupsServer cups(root.cupsDir());
    QVERIFY2(cups.start(), qPrintable(cups.lastError()));
    cups.applyToProcessEnvironment();
    QVERIFY2(cups.addQueue(queue, QStringLiteral("socket://%1:9100").arg(address), QStringLiteral("Varnik KL3310")),
             qPrintable(cups.lastError()));
    PrinterSimulator sim;
    QVERIFY2(sim.start(root.root() + QStringLiteral("sim"), {{address, QStringLiteral("kz")}}),
             qPrintable(sim.lastError()));

    SharedPrinterList shared;
    ManagementCycle manager;
    PollCadence cadence;
    cadence.idleQueryMs = idleQueryMs;
    // The new printer's first pass (it counts as gone until it answers) is not under test.
    cadence.offlineMs = 1000;
    manager.setPollCadence(cadence);
    manager.Init(&shared);
    manager.RunCycle();

    // The first query is answered and published; the printer changes at once.
    const QString statusFile = FileContract::statusFilePath(queue);
    QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(statusFile); }, 15000),
             qPrintable(QStringLiteral("no status file after %1 queries").arg(sim.requestCount(address))));
    QVERIFY(sim.setState(address, {{key, value}}));
    QElapsedTimer sinceChange;
    sinceChange.start();
    QVERIFY(ErrorsShown(ReadFile(statusFile)).empty());
    const int asked = sim.requestCount(address);
    QCOMPARE(asked, 1);
    QVERIFY2(QTest::qWaitFor([&] { return StateOfQueue(shared, queue).enCurrentStatus == PRINTER_STATUS_READY; }, 15000),
             qPrintable(QStringLiteral("state %1").arg(StateOfQueue(shared, queue).enCurrentStatus)));

    auto shown = [&] {
        if (goesOffline)
            return !QFile::exists(statusFile);
        const std::vector<unsigned long> errors = ErrorsShown(ReadFile(statusFile));
        return std::find(errors.begin(), errors.end(), 0x1106UL) != errors.end();
    };
    QVERIFY2(QTest::qWaitFor(shown, boundMs),
             qPrintable(QStringLiteral("not noticed within %1 ms: %2 queries since the change")
                            .arg(boundMs)
                            .arg(sim.requestCount(address) - asked)));
    const qint64 tookMs = sinceChange.elapsed();
    const int askedSince = sim.requestCount(address) - asked;
    qInfo("%s shown after %lld ms and %d queries", qPrintable(key), static_cast<long long>(tookMs), askedSince);
    // An idle printer costs one datagram per 30 s; a failed query alone brings the busy cadence.
    QCOMPARE(askedSince, queries);

    // An off-line printer: the worker's own state agrees once its pass ends. (Of a KZ
    // reply the worker keeps no error codes; the tool reads them from the status file.)
    if (goesOffline)
        QVERIFY2(QTest::qWaitFor([&] { return StateOfQueue(shared, queue).enCurrentStatus == PRINTER_STATUS_OFFLINE; }, 5000),
                 qPrintable(QStringLiteral("state %1").arg(StateOfQueue(shared, queue).enCurrentStatus)));
}

QTEST_GUILESS_MAIN(TestIdlePrinterRefresh)
#include "tst_idle_printer_refresh.moc"
