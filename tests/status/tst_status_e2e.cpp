// printer-status and the metrics file against the running system: a private cupsd, the
// printer simulator (a standard and a KZ printer) and printer-service with its metrics
// on, scraped by a real node-exporter. A jam reaches the command's verdict and the
// metrics, clears from both, and a printer that falls silent turns off-line in both.
#include "E2eSystem.h"
#include "PrinterAddresses.h"
#include "PrinterRecords.h"
#include "PrometheusParts.h"
#include "RunProgram.h"
#include "WaitFor.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A printer is queried about every second while it is not idle, and counts as off-line
// after six queries without a valid reply within 2 s each.
constexpr int kChangeDeadlineMs = 20000;
// Leaves room for six unanswered queries of up to 2 s each, about a second apart (roughly 18 s),
// plus the time the verdict and the metrics take to follow.
constexpr int kOfflineDeadlineMs = 45000;

// These names reappear as literals further down, in the expected texts ("Office: ...") and in the
// metric labels, which must change with them.
const QString kStandardQueue = QStringLiteral("Office");
const QString kKzQueue = QStringLiteral("Front");

// Returns an empty array while the service has not yet written the file, so the waitFor loops
// below just poll again.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestStatusE2e : public QObject
{
    Q_OBJECT

private slots:
    void statusCommandAndMetricsFollowThePrinters();

private:
    // Runs the built printer-status with the system's environment, giving it up to 15 s.
    ProgramResult status(const E2eSystem& sys, const QStringList& args) const
    {
        return runProgram(builtProgram(QStringLiteral("printer-status")), args, 15000, sys.programEnvironment());
    }
};

void TestStatusE2e::statusCommandAndMetricsFollowThePrinters()
{
    const QString standardAddress = PrinterAddresses::at(9, 1);
    const QString kzAddress = PrinterAddresses::at(9, 2);
    // The directory and the metrics file in it are removed when the test function returns.
    QTemporaryDir metricsDir;
    QVERIFY(metricsDir.isValid());
    // node-exporter reads the directory as its own user.
    QFile::setPermissions(metricsDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                 | QFileDevice::ReadOther | QFileDevice::ExeOther);
    // node-exporter's textfile collector reads the .prom files of the directory it is given.
    const QString metricsFile = metricsDir.filePath(QStringLiteral("varnik_printers.prom"));

    E2eSystem sys;
    QVERIFY2(sys.startCups(), qPrintable(sys.lastError()));
    QVERIFY2(sys.startSimulator({{standardAddress, QStringLiteral("std")}, {kzAddress, QStringLiteral("kz")}}),
             qPrintable(sys.lastError()));
    // The standard printer reports itself printing with error flags set; the checks below expect
    // them to surface as the inside paper jam.
    QVERIFY(sys.setPrinterState(standardAddress, {{QStringLiteral("state"), QStringLiteral("printing")},
                                                  {QStringLiteral("errors"), QStringLiteral("0x11B0")},
                                                  {QStringLiteral("toner"), QStringLiteral("4321")}}));
    // The KZ printer is busy with no errors, so it must stay out of the critical verdict.
    QVERIFY(sys.setPrinterState(kzAddress, {{QStringLiteral("state"), QStringLiteral("busy")},
                                            {QStringLiteral("toner"), QStringLiteral("7")}}));
    // Both queues exist before the service starts.
    QVERIFY2(sys.addNetworkQueue(kStandardQueue, standardAddress, E2eSystem::kStandardModel), qPrintable(sys.lastError()));
    QVERIFY2(sys.addNetworkQueue(kKzQueue, kzAddress, E2eSystem::kKzModel), qPrintable(sys.lastError()));
    // Set only around startService, so that the service started there sees the metrics directory
    // and nothing later in this process inherits it.
    qputenv("VARNIK_METRICS_DIR", QFile::encodeName(metricsDir.path()));
    const bool started = sys.startService();
    qunsetenv("VARNIK_METRICS_DIR");
    // Checked after the unset, so that a failed start does not leave the variable set.
    QVERIFY2(started, qPrintable(sys.lastError()));

    // The jam: the check's verdict is critical and names it.
    ProgramResult check;
    // Polls every 200 ms for up to 20 s; check lives outside the lambda so that a timeout reports
    // the last output.
    QVERIFY2(waitFor([&] {
                 check = status(sys, {QStringLiteral("--check")});
                 // Exit code 2 is the critical verdict; Front must not be named because the busy
                 // KZ printer has no error.
                 return check.exitCode == 2 && QString::fromUtf8(check.out).contains(QString::fromUtf8("Office: 设备内卡纸"))
                        && !check.out.contains("Front");
             }, kChangeDeadlineMs, 200),
             check.out + check.err);
    qInfo().noquote() << "printer-status --check:\n" + QString::fromUtf8(check.out);

    // With no option and with --details the command gives the same exit code as --check while the
    // jam lasts.
    const ProgramResult plain = status(sys, {});
    QCOMPARE(plain.exitCode, 2);
    qInfo().noquote() << "printer-status:\n" + QString::fromUtf8(plain.out);
    const ProgramResult lines = status(sys, {QStringLiteral("--details")});
    QCOMPARE(lines.exitCode, 2);
    qInfo().noquote() << "printer-status --details:\n" + QString::fromUtf8(lines.out);
    QVERIFY2(QString::fromUtf8(lines.out).contains(QString::fromUtf8("[错误] 设备内卡纸：请拉出纸张")), lines.out);

    const ProgramResult json = status(sys, {QStringLiteral("--json")});
    QCOMPARE(json.exitCode, 2);
    qInfo().noquote() << "printer-status --json:\n" + QString::fromUtf8(json.out);
    // A missing or malformed "printers" key yields an empty array, so the size check fails rather
    // than the lookups below.
    const QJsonArray printers = QJsonDocument::fromJson(json.out).object().value(QStringLiteral("printers")).toArray();
    QCOMPARE(printers.size(), 2);
    // In the list file's order, which is the scheduler's.
    QJsonObject office;
    QJsonObject front;
    // Each entry not named Office lands in front, so the next check catches an unexpected queue
    // name.
    for (const QJsonValue& printer : printers)
        (printer.toObject().value(QStringLiteral("queue")).toString() == kStandardQueue ? office : front) = printer.toObject();
    QCOMPARE(front.value(QStringLiteral("queue")).toString(), kKzQueue);
    // The standard printer's toner value 4321 is expected as 43.21 percent, while the KZ printer's
    // 7 is expected as 7.0.
    QCOMPARE(office.value(QStringLiteral("toner_percent")).toDouble(), 43.21);
    QCOMPARE(office.value(QStringLiteral("errors")).toArray().at(0).toObject().value(QStringLiteral("code")).toInt(),
             int(ERROR_PAPER_JAM_INSIDE));
    // A busy printer that answers counts as on-line.
    QCOMPARE(front.value(QStringLiteral("online")).toBool(), true);
    QCOMPARE(front.value(QStringLiteral("toner_percent")).toDouble(), 7.0);

    // The metrics file says the same, and node-exporter serves it.
    const QByteArray officeLabels = "queue=\"Office\",model=\"varnik kl3310\",connection=\"network\"";
    // The labels are in the order the service writes them; only the prefix up to the code label is
    // matched.
    QVERIFY2(waitFor([&] { return readAll(metricsFile).contains("varnik_printer_error{" + officeLabels + ",code=\"34\""); },
                     kChangeDeadlineMs, 100),
             readAll(metricsFile));
    qInfo().noquote() << "varnik_printers.prom:\n" + QString::fromUtf8(readAll(metricsFile));
    // promtool validates the whole file's exposition format before node-exporter reads it.
    const ProgramResult promtool = Promtool::checkMetrics(readAll(metricsFile));
    QVERIFY2(promtool.ok(), promtool.out + promtool.err);

    NodeExporter exporter;
    QVERIFY2(exporter.start(metricsDir.path()), qPrintable(exporter.lastError()));
    QByteArray scraped = exporter.scrape();
    // Zero means the textfile collector parsed the file without error.
    QCOMPARE(NodeExporter::sampleValue(scraped, "node_textfile_scrape_error"), 0.0);
    // Scraped samples list their labels in alphabetical order; the two model labels also differ in
    // letter case, so each string must stay exact.
    const QByteArray officeSorted = "connection=\"network\",model=\"varnik kl3310\",queue=\"Office\"";
    const QByteArray frontSorted = "connection=\"network\",model=\"Varnik KL3310\",queue=\"Front\"";
    QCOMPARE(NodeExporter::sampleValue(scraped, "varnik_printer_up{" + officeSorted + "}"), 1.0);
    QCOMPARE(NodeExporter::sampleValue(scraped, "varnik_printer_up{" + frontSorted + "}"), 1.0);
    QCOMPARE(NodeExporter::sampleValue(scraped, "varnik_printer_error{code=\"34\"," + officeSorted + ",text=\"Paper jam inside\"}"),
             1.0);
    QCOMPARE(NodeExporter::sampleValue(scraped, "varnik_printer_pages_total{" + officeSorted + "}"), 1234.0);
    QCOMPARE(NodeExporter::sampleValue(scraped, "varnik_printer_toner_remaining_percent{" + frontSorted + "}"), 7.0);
    // The heartbeat must be recent: no older than 30 s.
    QVERIFY(NodeExporter::sampleValue(scraped, "varnik_service_heartbeat_timestamp_seconds")
            > QDateTime::currentSecsSinceEpoch() - 30);

    // The jam clears: the verdict is fine again, the error series is gone.
    QVERIFY(sys.setPrinterState(standardAddress, {{QStringLiteral("state"), QStringLiteral("printing")},
                                                  {QStringLiteral("toner"), QStringLiteral("4321")}}));
    // Polls until the verdict is fine again (exit code 0).
    QVERIFY2(waitFor([&] {
                 check = status(sys, {QStringLiteral("--check")});
                 return check.exitCode == 0;
             }, kChangeDeadlineMs, 200),
             check.out + check.err);
    // Each pass scrapes afresh; on timeout the metrics file is printed.
    QVERIFY2(waitFor([&] { return !exporter.scrape().contains("varnik_printer_error{"); }, kChangeDeadlineMs, 200),
             readAll(metricsFile));

    // The standard printer falls silent: off-line in the verdict and in the metrics.
    QVERIFY(sys.setPrinterState(standardAddress, {{QStringLiteral("state"), QStringLiteral("printing")},
                                                  {QStringLiteral("silent"), QStringLiteral("1")}}));
    // Uses the longer off-line deadline and a 500 ms poll, since going off-line takes several
    // unanswered queries.
    QVERIFY2(waitFor([&] {
                 check = status(sys, {QStringLiteral("--check")});
                 return check.exitCode == 2 && QString::fromUtf8(check.out).contains(QString::fromUtf8("Office: 脱机"));
             }, kOfflineDeadlineMs, 500),
             check.out + check.err);
    // Starts after the verdict already shows off-line, so the shorter change deadline is enough
    // for the metrics to follow.
    QVERIFY2(waitFor([&] {
                 scraped = exporter.scrape();
                 return NodeExporter::sampleValue(scraped, "varnik_printer_up{" + officeSorted + "}") == 0.0;
             }, kChangeDeadlineMs, 200),
             scraped);
    // Its last good reply stays known, and so do the counters it reported.
    QVERIFY(NodeExporter::sampleValue(scraped, "varnik_printer_last_reply_timestamp_seconds{" + officeSorted + "}") > 0);
    // The page counter keeps the value it had before the printer fell silent.
    QCOMPARE(NodeExporter::sampleValue(scraped, "varnik_printer_pages_total{" + officeSorted + "}"), 1234.0);

    // The exporter is stopped and confirmed gone before the service is stopped.
    exporter.stop();
    QVERIFY(!exporter.isRunning());
    sys.stopService();
}

// The test needs no GUI, only an event loop.
QTEST_GUILESS_MAIN(TestStatusE2e)
#include "tst_status_e2e.moc"
