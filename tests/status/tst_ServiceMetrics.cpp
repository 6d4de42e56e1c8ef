// The service's metrics switch and the rule of when the file is rewritten: with every
// heartbeat, and after a worker's pass only when what the metrics show of its printer
// changed.
#include "ServiceMetrics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds a network printer entry with a freshly initialised state, so before any reply the printer
// counts as down, as the first heartbeat's up value of 0 shows.
stPrinterManager entry(const QString& queue)
{
    stPrinterManager entry;
    entry.stInfo.strPrinterName = queue;
    entry.stInfo.enType = QStringLiteral("varnik kl3310");
    entry.stInfo.iConnectType = ConnectionType::Network;
    entry.stInfo.strPort = QStringLiteral("127.0.0.9");
    initStPrinterState(entry.stState);
    return entry;
}

// An absent or unreadable file yields an empty array, so the contains checks that follow fail
// instead of the test stopping.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestServiceMetrics : public QObject
{
    Q_OBJECT

private slots:
    void dirRequested_data();
    void dirRequested();
    void rewrittenOnHeartbeatAndOnChange();
};

// Each row gives the arguments after the program name, the VARNIK_METRICS_DIR value (empty: not
// set) and the directory expected, where an empty result means metrics stay off.
void TestServiceMetrics::dirRequested_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("env");
    QTest::addColumn<QString>("expected");
    QTest::newRow("off by default") << QStringList{} << QString() << QString();
    QTest::newRow("option") << QStringList{QStringLiteral("--metrics-dir"), QStringLiteral("/var/lib/x")} << QString()
                            << QStringLiteral("/var/lib/x");
    // The trailing slash is dropped: /var/lib/y/ comes back as /var/lib/y.
    QTest::newRow("option with =") << QStringList{QStringLiteral("--metrics-dir=/var/lib/y/")} << QString()
                                   << QStringLiteral("/var/lib/y");
    // --log is an unrelated argument, so only the environment names a directory.
    QTest::newRow("environment") << QStringList{QStringLiteral("--log")} << QStringLiteral("/srv/m") << QStringLiteral("/srv/m");
    QTest::newRow("option wins") << QStringList{QStringLiteral("--metrics-dir"), QStringLiteral("/a")}
                                 << QStringLiteral("/b") << QStringLiteral("/a");
    // A bare --metrics-dir at the end names nothing and leaves metrics off, even though the option
    // was given.
    QTest::newRow("option without a value") << QStringList{QStringLiteral("--metrics-dir")} << QString() << QString();
    QTest::newRow("relative made absolute") << QStringList{QStringLiteral("--metrics-dir=m")} << QString()
                                            << QDir::current().absoluteFilePath(QStringLiteral("m"));
}

void TestServiceMetrics::dirRequested()
{
    QFETCH(QStringList, args);
    QFETCH(QString, env);
    QFETCH(QString, expected);
    // Starts empty rather than from the system environment, so a VARNIK_METRICS_DIR set where the
    // test runs cannot change the outcome.
    QProcessEnvironment environment;
    if (!env.isEmpty())
        environment.insert(QStringLiteral("VARNIK_METRICS_DIR"), env);
    // The program name is put first because the list is read as a full argument vector, whose
    // first entry is not an option.
    QCOMPARE(ServiceMetrics::dirRequested(QStringList{QStringLiteral("printer-service")} + args, environment), expected);
}

void TestServiceMetrics::rewrittenOnHeartbeatAndOnChange()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ServiceMetrics metrics(dir.path());
    const QString path = dir.filePath(QStringLiteral("varnik_printers.prom"));
    QList<stPrinterManager> list = {entry(QStringLiteral("Office")), entry(QStringLiteral("Back"))};
    // The epoch milliseconds become the seconds written in the file: 1765630000000 ms is
    // 1765630000.000, and each addSecs(n) adds n to it.
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1765630000000LL);

    metrics.heartbeat(list, t0);
    QByteArray text = readAll(path);
    QVERIFY(text.contains("varnik_service_heartbeat_timestamp_seconds 1765630000.000\n"));
    QVERIFY(text.contains("varnik_printer_up{queue=\"Office\",model=\"varnik kl3310\",connection=\"network\"} 0\n"));
    // No printer has replied yet, so no last-reply line is written.
    QVERIFY(!text.contains("varnik_printer_last_reply"));

    // The first good reply is written at once, with its time.
    stPrinterState ready = list.at(0).stState;
    // Only this copy becomes ready with toner 5000; the entry in the list keeps its initial state.
    ready.enCurrentStatus = PRINTER_STATUS_READY;
    ready.dwRemainingToner = 5000;
    metrics.printerPassed(list.at(0).stInfo, ready, true, t0.addSecs(1));
    text = readAll(path);
    QVERIFY(text.contains("varnik_printer_up{queue=\"Office\",model=\"varnik kl3310\",connection=\"network\"} 1\n"));
    QVERIFY(text.contains("varnik_printer_last_reply_timestamp_seconds{queue=\"Office\",model=\"varnik kl3310\","
                          "connection=\"network\"} 1765630001.000\n"));

    // The same state again is not a change: the file stays as it was.
    QFile::remove(path);
    // The file was just removed, so its absence after this pass shows that no write happened.
    metrics.printerPassed(list.at(0).stInfo, ready, true, t0.addSecs(2));
    QVERIFY(!QFileInfo::exists(path));

    // A jam is.
    stPrinterState jammed = ready;
    jammed.listError = {ERROR_PAPER_JAM_INSIDE};
    metrics.printerPassed(list.at(0).stInfo, jammed, true, t0.addSecs(3));
    text = readAll(path);
    QVERIFY(text.contains("varnik_printer_error{queue=\"Office\",model=\"varnik kl3310\",connection=\"network\","
                          "code=\"34\",text=\"Paper jam inside\"} 1\n"));
    // The jam pass also moves the last reply time to t0 + 3 s.
    QVERIFY(text.contains("1765630003.000\n"));

    // The next heartbeat keeps the last reply's time; a printer that left the list is gone.
    list[0].stState = jammed;
    list.removeAt(1);
    // The list now carries the jammed state, so apart from Back's removal the heartbeat brings
    // only its own time.
    metrics.heartbeat(list, t0.addSecs(5));
    text = readAll(path);
    // The heartbeat at t0 + 5 s leaves the last reply time at 1765630003.000, the time of the jam
    // pass.
    QVERIFY(text.contains("1765630003.000\n"));
    QVERIFY(text.contains("varnik_service_heartbeat_timestamp_seconds 1765630005.000\n"));
    QVERIFY(!text.contains("queue=\"Back\""));

    // A printer the heartbeat does not list is not written.
    QFile::remove(path);
    // Back was dropped from the list at the last heartbeat, so its pass writes nothing, even with
    // a good reply.
    metrics.printerPassed(entry(QStringLiteral("Back")).stInfo, ready, true, t0.addSecs(6));
    QVERIFY(!QFileInfo::exists(path));
}

QTEST_GUILESS_MAIN(TestServiceMetrics)
#include "tst_ServiceMetrics.moc"
