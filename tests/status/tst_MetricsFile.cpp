// The service's metrics file: what it says about printers of both families, that outside
// text in label values cannot break it, that it is replaced in one step, and that the real
// promtool and node-exporter accept it.
#include "MetricsFile.h"
#include "PrometheusParts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include <sys/stat.h>

namespace {

// Fixed instants keep the rendering deterministic; the 123 ms tail must show as ".123" in the
// heartbeat line, and kReply's whole seconds still render with three decimals, ".000".
const QDateTime kHeartbeat = QDateTime::fromMSecsSinceEpoch(1765630000123LL);
const QDateTime kReply = QDateTime::fromMSecsSinceEpoch(1765629998000LL);

// With replied false, the status and lastReply keep what initStPrinterState and the default
// constructor give; that is the record of a printer that never answered.
PrinterMetrics printer(const QString& queue, const QString& model, ConnectionType connection, bool replied = true)
{
    PrinterMetrics p;
    p.info.strPrinterName = queue;
    p.info.enType = model;
    p.info.iConnectType = connection;
    p.info.strPort = QStringLiteral("127.0.0.9");
    initStPrinterState(p.state);
    if (replied) {
        p.state.enCurrentStatus = PRINTER_STATUS_READY;
        p.lastReply = kReply;
    }
    return p;
}

// A standard-family printer whose reply carries texts and counters.
PrinterMetrics standard(const QString& queue)
{
    // The model in lower case: a supported model outside the KZ family.
    PrinterMetrics p = printer(queue, QStringLiteral("varnik kl3310"), ConnectionType::Usb);
    // 850 hundredths renders as 8.50 in the toner line; in the KZ case 7 whole per cents renders
    // as 7.00.
    p.state.dwRemainingToner = 850;  // hundredths of a per cent
    p.state.strPrinterSerialNumber = QStringLiteral("SN0001");
    p.state.strFWVersion = QStringLiteral("1.0.2");
    p.state.dwPrinterNumOfPages = 1234;
    p.state.dwPrinterNumOfPrint = 1200;
    p.state.dwNumberOfPages = 300;
    p.state.dwNumberOfPrint = 290;
    p.state.dwOPCRotation = 98765;
    p.state.dwWasteToner = 12;
    return p;
}

// The multi-argument arg() substitutes each value once, so a "%" inside a queue name is not
// replaced again. The label order queue, model, connection is the order render() writes.
QString labels(const QString& queue, const QString& model, const QString& connection)
{
    return QStringLiteral("{queue=\"%1\",model=\"%2\",connection=\"%3\"}").arg(queue, model, connection);
}

}  // namespace

class TestMetricsFile : public QObject
{
    Q_OBJECT

private slots:
    void seriesOfAStandardPrinter();
    void kzPrinterAndPrinterWithoutReply();
    void labelValuesAreEscaped_data();
    void labelValuesAreEscaped();
    void sameConditionTwiceIsOneSeries();
    void writeReplacesInOneStep();
    void writeIntoMissingDirectoryFails();
    void nodeExporterServesTheFile();
};

// Each expected line must appear as a whole line somewhere in the output; order and extra lines
// are not checked.
void TestMetricsFile::seriesOfAStandardPrinter()
{
    PrinterMetrics p = standard(QStringLiteral("Office"));
    p.state.listError = {ERROR_PAPER_JAM_INSIDE};
    p.state.listWarning = {ERROR_TONER_LOW};
    const QString text = QString::fromUtf8(MetricsFile::render({p}, kHeartbeat));
    const QString l = labels(QStringLiteral("Office"), QStringLiteral("varnik kl3310"), QStringLiteral("usb"));
    const QStringList expected = {
        QStringLiteral("varnik_service_heartbeat_timestamp_seconds 1765630000.123"),
        QStringLiteral("varnik_printer_up%1 1").arg(l),
        QStringLiteral("varnik_printer_state%1 3").arg(l),
        QStringLiteral("varnik_printer_toner_remaining_percent%1 8.50").arg(l),
        QStringLiteral("varnik_printer_error%1 1").arg(l.chopped(1) + QStringLiteral(",code=\"34\",text=\"Paper jam inside\"}")),
        QStringLiteral("varnik_printer_warning%1 1").arg(l.chopped(1) + QStringLiteral(",code=\"11\",text=\"Toner low\"}")),
        QStringLiteral("varnik_printer_last_reply_timestamp_seconds%1 1765629998.000").arg(l),
        QStringLiteral("varnik_printer_info%1 1").arg(l.chopped(1) + QStringLiteral(",serial=\"SN0001\",firmware=\"1.0.2\"}")),
        QStringLiteral("varnik_printer_pages_total%1 1234").arg(l),
        QStringLiteral("varnik_printer_prints_total%1 1200").arg(l),
        QStringLiteral("varnik_printer_cartridge_pages_total%1 300").arg(l),
        QStringLiteral("varnik_printer_cartridge_prints_total%1 290").arg(l),
        QStringLiteral("varnik_printer_drum_rotations_total%1 98765").arg(l),
        QStringLiteral("varnik_printer_waste_toner_level%1 12").arg(l),
    };
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : expected)
        QVERIFY2(lines.contains(line), qPrintable(line + QStringLiteral("\nnot in:\n") + text));
    // The _total series must be declared counters, or promtool's check would flag them.
    QVERIFY(text.contains(QStringLiteral("# TYPE varnik_printer_pages_total counter\n")));

    const ProgramResult check = Promtool::checkMetrics(text.toUtf8());
    QVERIFY2(check.ok(), check.out + check.err);
}

void TestMetricsFile::kzPrinterAndPrinterWithoutReply()
{
    // The same model text as standard()'s, but in this case, is scaled as a KZ printer: the family
    // is told from the model text as given.
    PrinterMetrics kz = printer(QStringLiteral("Front"), QStringLiteral("Varnik KL3310"), ConnectionType::Network);
    kz.state.dwRemainingToner = 7;  // whole per cents in this family
    PrinterMetrics silent = printer(QStringLiteral("Back"), QStringLiteral("Varnik KL4410 Pro"),
                                    ConnectionType::Network, false);
    const QString text = QString::fromUtf8(MetricsFile::render({kz, silent}, kHeartbeat));
    const QString kzLabels = labels(QStringLiteral("Front"), QStringLiteral("Varnik KL3310"), QStringLiteral("network"));
    const QString silentLabels = labels(QStringLiteral("Back"), QStringLiteral("Varnik KL4410 Pro"), QStringLiteral("network"));

    QVERIFY(text.contains(QStringLiteral("varnik_printer_toner_remaining_percent%1 7.00\n").arg(kzLabels)));
    // The KZ reply carries no counters, serial or firmware: none are made up.
    QVERIFY(!text.contains(QStringLiteral("_total") + kzLabels));
    // Neither printer has a serial or firmware, so no info line may appear anywhere.
    QVERIFY(!text.contains(QStringLiteral("varnik_printer_info")));
    // A printer that never answered is off-line; its record's zeros are not a toner level.
    QVERIFY(text.contains(QStringLiteral("varnik_printer_up%1 0\n").arg(silentLabels)));
    // Zeros from an unanswered record must not appear as a toner level or a reply time.
    QVERIFY(!text.contains(QStringLiteral("varnik_printer_toner_remaining_percent") + silentLabels));
    QVERIFY(!text.contains(QStringLiteral("varnik_printer_last_reply_timestamp_seconds") + silentLabels));

    const ProgramResult check = Promtool::checkMetrics(text.toUtf8());
    QVERIFY2(check.ok(), check.out + check.err);
}

void TestMetricsFile::labelValuesAreEscaped_data()
{
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QString>("escaped");
    // Quote, backslash and line feed are escaped. Braces, commas and "#" stay as they are, because
    // inside an escaped quoted value they cannot end the label set. Non-ASCII text passes through
    // as UTF-8.
    QTest::newRow("quote") << QStringLiteral("a\"b") << QStringLiteral("a\\\"b");
    QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("a\\\\b");
    // Left unescaped, this would start a new line that parses as a sample of varnik_printer_up.
    QTest::newRow("line feed") << QStringLiteral("a\nb 1\nvarnik_printer_up 0")
                               << QStringLiteral("a\\nb 1\\nvarnik_printer_up 0");
    QTest::newRow("brace and comma") << QStringLiteral("x\"} 1\n# HELP,y=\"")
                                     << QStringLiteral("x\\\"} 1\\n# HELP,y=\\\"");
    QTest::newRow("chinese") << QString::fromUtf8("办公室-前台") << QString::fromUtf8("办公室-前台");
}

void TestMetricsFile::labelValuesAreEscaped()
{
    QFETCH(QString, queue);
    QFETCH(QString, escaped);
    QCOMPARE(MetricsFile::escapeLabelValue(queue), escaped);

    PrinterMetrics p = standard(queue);
    // Setting the model to the same text checks that both labels are escaped, not only the queue.
    p.info.enType = queue;  // the model comes from a PPD: outside text too
    const QByteArray text = MetricsFile::render({p}, kHeartbeat);
    QVERIFY(text.contains(QStringLiteral("varnik_printer_up{queue=\"%1\",model=\"%1\",connection=\"usb\"} 1\n")
                              .arg(escaped)
                              .toUtf8()));
    const ProgramResult check = Promtool::checkMetrics(text);
    QVERIFY2(check.ok(), check.out + check.err);
}

void TestMetricsFile::sameConditionTwiceIsOneSeries()
{
    // A reply may list a code twice; the same series twice makes the collector drop the file.
    PrinterMetrics p = standard(QStringLiteral("Office"));
    // The jam listed twice plus one other code gives two error series, and the doubled warning
    // gives one.
    p.state.listError = {ERROR_PAPER_JAM_INSIDE, ERROR_FRONT_COVER_OPEN, ERROR_PAPER_JAM_INSIDE};
    p.state.listWarning = {ERROR_TONER_LOW, ERROR_TONER_LOW};
    // The same printer twice must also collapse to one series per label set, with a single TYPE
    // line per metric.
    const QByteArray text = MetricsFile::render({p, p}, kHeartbeat);
    QCOMPARE(text.count("varnik_printer_error{"), 2);
    QCOMPARE(text.count("varnik_printer_warning{"), 1);
    QCOMPARE(text.count("varnik_printer_up{"), 1);
    QCOMPARE(text.count("# TYPE varnik_printer_error "), 1);
}

void TestMetricsFile::writeReplacesInOneStep()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const MetricsFile file(dir.path());
    QCOMPARE(file.path(), dir.filePath(QStringLiteral("varnik_printers.prom")));
    QString error;
    // A service started with a strict umask still leaves a file that others can read.
    const mode_t oldMask = umask(077);
    const bool first = file.write({standard(QStringLiteral("Office"))}, kHeartbeat, &error);
    // The second write runs only after a successful first one, so error keeps the first failure.
    const bool second = first && file.write({standard(QStringLiteral("Back"))}, kHeartbeat, &error);
    umask(oldMask);
    QVERIFY2(first && second, qPrintable(error));

    QFile written(file.path());
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The file holds only the second write's content: the first is fully replaced, not appended
    // to.
    QCOMPARE(written.readAll(), MetricsFile::render({standard(QStringLiteral("Back"))}, kHeartbeat));
    // node-exporter runs as another user; it must be able to read the file.
    QCOMPARE(QFileInfo(file.path()).permissions() & 0x0fff,
             QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // No scratch file stays behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("varnik_printers.prom")});
}

void TestMetricsFile::writeIntoMissingDirectoryFails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const MetricsFile file(dir.filePath(QStringLiteral("missing")));
    QString error;
    QVERIFY(!file.write({standard(QStringLiteral("Office"))}, kHeartbeat, &error));
    QVERIFY(!error.isEmpty());
    // A failed write leaves no partial file at the final path.
    QVERIFY(!QFileInfo::exists(file.path()));
}

void TestMetricsFile::nodeExporterServesTheFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // node-exporter reads the directory as its own user.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadOther | QFileDevice::ExeOther);
    // Non-ASCII text and quotes in the queue name check the escaping against the real parser.
    PrinterMetrics jammed = standard(QString::fromUtf8("办公室\"1\""));
    jammed.state.listError = {ERROR_PAPER_JAM_INSIDE};
    PrinterMetrics kz = printer(QStringLiteral("Front"), QStringLiteral("Varnik KL3310"), ConnectionType::Network);
    kz.state.dwRemainingToner = 7;
    QString error;
    QVERIFY2(MetricsFile(dir.path()).write({jammed, kz}, kHeartbeat, &error), qPrintable(error));

    NodeExporter exporter;
    QVERIFY2(exporter.start(dir.path()), qPrintable(exporter.lastError()));
    const QByteArray scraped = exporter.scrape();
    // Stopped right after the scrape so the process cannot outlive a failing comparison.
    exporter.stop();
    QVERIFY(!exporter.isRunning());

    // 0 means the collector parsed the file; the series being absent gives NaN and fails.
    QCOMPARE(NodeExporter::sampleValue(scraped, "node_textfile_scrape_error"), 0.0);
    // node-exporter gives labels in name order.
    const QByteArray jamLabels = QString::fromUtf8("connection=\"usb\",model=\"varnik kl3310\",queue=\"办公室\\\"1\\\"\"").toUtf8();
    QCOMPARE(NodeExporter::sampleValue(scraped, "varnik_printer_up{" + jamLabels + "}"), 1.0);
    QCOMPARE(NodeExporter::sampleValue(scraped, "varnik_printer_error{code=\"34\"," + jamLabels + ",text=\"Paper jam inside\"}"), 1.0);
    QCOMPARE(NodeExporter::sampleValue(scraped, "varnik_printer_pages_total{" + jamLabels + "}"), 1234.0);
    QCOMPARE(NodeExporter::sampleValue(
                 scraped, "varnik_printer_toner_remaining_percent{connection=\"network\",model=\"Varnik KL3310\",queue=\"Front\"}"),
             7.0);
    // The millisecond part must survive the trip through the file and the exporter.
    QCOMPARE(NodeExporter::sampleValue(scraped, "varnik_service_heartbeat_timestamp_seconds"), 1765630000.123);
}

// A core application without a GUI still provides the event loop that Get() runs.
QTEST_GUILESS_MAIN(TestMetricsFile)
#include "tst_MetricsFile.moc"
