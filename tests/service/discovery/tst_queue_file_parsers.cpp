// The CUPS queue file parser and the PPD model reader on file contents; the model rule's
// cases, damaged and oversized PPDs among them, in one table.
#include "CappedLineReader.h"
#include "PpdModelReader.h"
#include "PrintersConfParser.h"

#include <QMap>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// name|model|connect type|port|uri per accepted queue
QStringList Describe(const QList<stPrinterInfo>& list)
{
    // Each accepted queue becomes one "name|model|type|port|uri" string, so a whole parse result
    // compares as a QStringList and failures show readable diffs.
    QStringList out;
    for (const stPrinterInfo& info : list) {
        out << QStringLiteral("%1|%2|%3|%4|%5")
                   .arg(info.strPrinterName, info.enType)
                   .arg(static_cast<int>(info.iConnectType))
                   .arg(info.strPort, info.strURI);
    }
    return out;
}

PrintersConfParser::DriverCheck CheckFrom(const QMap<QString, QString>& models)
{
    // The map is captured by value, so the check outlives its argument. Names not in the map
    // return false and leave model untouched.
    return [models](const QString& name, QString& model) {
        if (!models.contains(name))
            return false;
        model = models.value(name);
        return true;
    };
}

// A literal with embedded NUL bytes, whole.
template <int N>
QByteArray Bytes(const char (&literal)[N])
{
    // N counts the terminating NUL that the compiler adds, so N - 1 keeps every byte, embedded
    // NULs included; building from a plain char pointer would stop at the first NUL.
    return QByteArray(literal, N - 1);
}

const QString kPro = QStringLiteral("Varnik KL4410 Pro");
const QString k3310 = QStringLiteral("Varnik KL3310");

}  // namespace

class TestQueueFileParsers : public QObject
{
    Q_OBJECT

private slots:
    void printersConf_data();
    void printersConf();
    void printersConfSurvivesGarbage();
    void ppdModel_data();
    void ppdModel();
};

void TestQueueFileParsers::printersConf_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");

    // Other keys inside a section, such as Info and State, are ignored; the port keeps the host
    // and drops ":9100".
    QTest::newRow("socket with address and port")
        << QByteArray("<Printer Office>\nInfo x\nDeviceURI socket://127.0.0.2:9100\nState Idle\n</Printer>\n")
        << QStringList{"Office|Varnik KL3310|2|127.0.0.2|socket://127.0.0.2:9100"};
    QTest::newRow("socket with host name, no port")
        << QByteArray("<Printer Hall>\nDeviceURI socket://printer-hall\n</Printer>\n")
        << QStringList{"Hall|Varnik KL3310|2|printer-hall|socket://printer-hall"};
    // A socket scheme with a vendor prefix still counts as network, and the URI is kept as
    // written.
    QTest::newRow("brand socket backend")
        << QByteArray("<Printer Office>\nDeviceURI varniksocket://127.0.0.3:9100\n</Printer>\n")
        << QStringList{"Office|Varnik KL3310|2|127.0.0.3|varniksocket://127.0.0.3:9100"};
    QTest::newRow("default printer")
        << QByteArray("<DefaultPrinter Office>\nDeviceURI socket://127.0.0.2:9100\n</DefaultPrinter>\n")
        << QStringList{"Office|Varnik KL3310|2|127.0.0.2|socket://127.0.0.2:9100"};
    // Tags match case-insensitively, and blanks around both tags and URI are trimmed.
    QTest::newRow("leading blanks and tabs, lower-case tags")
        << QByteArray("  \t<printer Office>\n\t  DeviceURI socket://127.0.0.2:9100  \n   </printer>\n")
        << QStringList{"Office|Varnik KL3310|2|127.0.0.2|socket://127.0.0.2:9100"};
    QTest::newRow("CRLF line ends")
        << QByteArray("<Printer Office>\r\nDeviceURI socket://127.0.0.2:9100\r\n</Printer>\r\n")
        << QStringList{"Office|Varnik KL3310|2|127.0.0.2|socket://127.0.0.2:9100"};
    // The scheme matches case-insensitively; for USB the port is everything after "://", query
    // included.
    QTest::newRow("USB in capitals keeps the serial query")
        << QByteArray("<Printer Desk>\nDeviceURI USB://Varnik/KL3310?serial=AB12\n</Printer>\n")
        << QStringList{"Desk|Varnik KL4410 Pro|1|Varnik/KL3310?serial=AB12|USB://Varnik/KL3310?serial=AB12"};
    QTest::newRow("ipp queue dropped")
        << QByteArray("<Printer Office>\nDeviceURI ipp://127.0.0.2/ipp/print\n</Printer>\n")
        << QStringList();
    // The last DeviceURI line in a section is the one used.
    QTest::newRow("later socket line wins over ipp")
        << QByteArray("<Printer Office>\nDeviceURI ipp://127.0.0.2/ipp\nDeviceURI socket://127.0.0.2\n</Printer>\n")
        << QStringList{"Office|Varnik KL3310|2|127.0.0.2|socket://127.0.0.2"};
    // A section still open at the end of the file is dropped, and the closed one before it stays.
    QTest::newRow("unclosed section dropped")
        << QByteArray("<Printer Office>\nDeviceURI socket://127.0.0.2:9100\n</Printer>\n<Printer Hall>\nDeviceURI socket://127.0.0.4\n")
        << QStringList{"Office|Varnik KL3310|2|127.0.0.2|socket://127.0.0.2:9100"};
    QTest::newRow("two sections, one printer")
        << QByteArray("<Printer Office>\nDeviceURI socket://127.0.0.2:9100\n</Printer>\n"
                      "<Printer Hall>\nDeviceURI socket://127.0.0.2:9100\n</Printer>\n")
        << QStringList{"Office|Varnik KL3310|2|127.0.0.2|socket://127.0.0.2:9100",
                       "Hall|Varnik KL3310|2|127.0.0.2|socket://127.0.0.2:9100"};
    // "Other" is not in the model map, so its driver check fails; the remaining entries keep file
    // order.
    QTest::newRow("unsupported model dropped, order kept")
        << QByteArray("<Printer Other>\nDeviceURI socket://127.0.0.5\n</Printer>\n"
                      "<Printer Hall>\nDeviceURI socket://127.0.0.4\n</Printer>\n"
                      "<Printer Office>\nDeviceURI socket://127.0.0.2\n</Printer>\n")
        << QStringList{"Hall|Varnik KL3310|2|127.0.0.4|socket://127.0.0.4",
                       "Office|Varnik KL3310|2|127.0.0.2|socket://127.0.0.2"};
    // The URI resets at each section, so Hall, which has no URI of its own, is dropped.
    QTest::newRow("a section does not inherit the previous URI")
        << QByteArray("<Printer Office>\nDeviceURI socket://127.0.0.2\n</Printer>\n<Printer Hall>\n</Printer>\n")
        << QStringList{"Office|Varnik KL3310|2|127.0.0.2|socket://127.0.0.2"};
    // "socket:" without "://" and a key with no value are both rejected.
    QTest::newRow("socket without :// and URI line without value")
        << QByteArray("<Printer Office>\nDeviceURI socket:127.0.0.2\n</Printer>\n<Printer Hall>\nDeviceURI\n</Printer>\n")
        << QStringList();
    QTest::newRow("section tag without name")
        << QByteArray("<Printer>\nDeviceURI socket://127.0.0.2\n</Printer>\n")
        << QStringList();
    // The name is decoded as UTF-8, and the shell characters stay literal up to the closing '>'.
    QTest::newRow("UTF-8 and shell characters in the name")
        << QByteArray("<Printer B\xc3\xbcro\xe6\x89\x93\xe5\x8d\xb0$(id);`x`&>\nDeviceURI socket://127.0.0.2\n</Printer>\n")
        << QStringList{QString::fromUtf8("Büro打印$(id);`x`&|Varnik KL3310|2|127.0.0.2|socket://127.0.0.2")};
    QTest::newRow("empty file") << QByteArray() << QStringList();
}

void TestQueueFileParsers::printersConf()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    const QMap<QString, QString> models{{QStringLiteral("Office"), k3310},
                                        {QStringLiteral("Hall"), k3310},
                                        {QStringLiteral("Desk"), kPro},
                                        {QString::fromUtf8("Büro打印$(id);`x`&"), k3310}};
    QCOMPARE(Describe(PrintersConfParser::Parse(content, CheckFrom(models))), expected);
}

void TestQueueFileParsers::printersConfSurvivesGarbage()
{
    // Random bytes and cut-off real sections must neither crash nor hang, and whatever
    // is accepted carries a name and a URI.
    const QByteArray good("<Printer Office>\nDeviceURI socket://127.0.0.2:9100\n</Printer>\n"
                          "<DefaultPrinter Desk>\nDeviceURI usb://Varnik/KL3310?serial=1\n</DefaultPrinter>\n");
    // The fixed seed 4711 makes every run use the same 2000 inputs, so a failure can be
    // reproduced.
    QRandomGenerator random(4711);
    // Accepting every name means any section the parser gets through reaches the name and URI
    // checks.
    const auto acceptAll = [](const QString&, QString& model) {
        model = QStringLiteral("Varnik KL3310");
        return true;
    };
    for (int round = 0; round < 2000; ++round) {
        // bounded(size + 1) yields 0 to size, so both an empty prefix and the whole text occur.
        QByteArray content = good.left(static_cast<int>(random.bounded(good.size() + 1)));
        // Between 0 and 63 random bytes are inserted, each at a random position in the prefix.
        const int noise = static_cast<int>(random.bounded(64));
        for (int i = 0; i < noise; ++i) {
            const int at = static_cast<int>(random.bounded(content.size() + 1));
            content.insert(at, static_cast<char>(random.bounded(256)));
        }
        for (const stPrinterInfo& info : PrintersConfParser::Parse(content, acceptAll)) {
            QVERIFY(!info.strPrinterName.isEmpty());
            QVERIFY(!info.strURI.isEmpty());
        }
    }
}

void TestQueueFileParsers::ppdModel_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("model");

    // The head's NickName also names KL3310, but only a ModelName line counts, as the "no model
    // line" row shows.
    const QByteArray head("*PPD-Adobe: \"4.3\"\n*NickName: \"Varnik KL3310\"\n");
    QTest::newRow("quoted") << head + "*ModelName: \"Varnik KL3310\"\n" << true << k3310;
    QTest::newRow("second model") << head + "*ModelName: \"Varnik KL4410 Pro\"\n" << true << kPro;
    // Keyword and model match case-insensitively, and the model comes back as written.
    QTest::newRow("lower case line and value")
        << head + "*modelname: \"varnik kl3310\"\n" << true << QStringLiteral("varnik kl3310");
    // An unquoted value has its surrounding blanks trimmed; a missing closing quote is accepted.
    QTest::newRow("without quotes") << QByteArray("*ModelName:   Varnik KL4410 Pro  \n") << true << kPro;
    QTest::newRow("opening quote only") << QByteArray("*ModelName: \"Varnik KL3310\n") << true << k3310;
    QTest::newRow("colon in value") << QByteArray("*ModelName: \"Varnik: KL3310\"\n") << false << QString();
    QTest::newRow("other model") << QByteArray("*ModelName: \"Varnik KL2200\"\n") << false << QString();
    QTest::newRow("missing") << head + "*Product: \"(KL3310)\"\n" << false << QString();
    QTest::newRow("no value") << QByteArray("*ModelName:\n*ModelName\n") << false << QString();
    // An unsupported ModelName does not end the search; a later supported one is still found.
    QTest::newRow("unsupported line then supported one")
        << QByteArray("*ModelName: \"Other\"\n*ModelName: \"Varnik KL3310\"\n") << true << k3310;
    // The explicit length keeps the bytes after the embedded NUL, which the reader must ignore.
    QTest::newRow("text after a NUL byte is ignored")
        << QByteArray("*ModelName: \"Varnik KL3310\"\0junk\n", 34) << true << k3310;
    // A NUL inside the keyword splits it, so the line is not a ModelName line.
    QTest::newRow("NUL inside the keyword")
        << QByteArray("*Model\0Name: \"Varnik KL3310\"\n", 29) << false << QString();
    QTest::newRow("CRLF") << QByteArray("*ModelName: \"Varnik KL3310\"\r\n") << true << k3310;

    // Damaged files.
    QTest::newRow("empty file") << QByteArray() << false << QString();
    QTest::newRow("no model line") << head << false << QString();
    QTest::newRow("binary junk") << Bytes("\x7f" "ELF\x02\x01\x01\x00\x00\xff\xfe*ModelName\x00") << false
                                 << QString();
    // A junk line does not hide the valid line after it.
    QTest::newRow("junk before a good line") << Bytes("\x00\x01\xff\n*ModelName: \"Varnik KL3310\"\n") << true << k3310;
    // The NUL cuts the line, leaving the opening-quote-only form that is accepted above.
    QTest::newRow("NUL ends the line") << Bytes("*ModelName: \"Varnik KL3310\0junk\"\n") << true << k3310;
    // The NUL cuts the value to "Varnik", which is not supported.
    QTest::newRow("NUL inside the model name") << Bytes("*ModelName: \"Varnik\0 KL3310\"\n") << false << QString();
    // The whole value must match a supported model; a matching suffix is not enough.
    QTest::newRow("unsupported model") << QByteArray("*ModelName: \"Other KL3310\"\n") << false << QString();
    QTest::newRow("lower case, CR line end") << QByteArray("*modelname: \"varnik kl4410 pro\"\r\n") << true
                                             << QStringLiteral("varnik kl4410 pro");

    // Long lines: up to 64 KiB read, a longer one skipped whole.
    const int cap = CappedLineReader::kMaxLineLength;
    const QByteArray line("*ModelName: \"Varnik KL3310\"");
    // "*% " (3 bytes) plus cap - 3 x's is exactly cap bytes, the longest line still read.
    QTest::newRow("model line after a line of 64 KiB") << "*% " + QByteArray(cap - 3, 'x') + "\n" + line + "\n" << true
                                                       << k3310;
    // A 1 MiB line is skipped whole, and reading resumes at the next line.
    QTest::newRow("model line after a line of 1 MiB") << "*% " + QByteArray(1 << 20, 'x') + "\n" + line + "\n" << true
                                                      << k3310;
    // Padded with spaces to exactly cap bytes, the line is read and its trailing spaces are
    // trimmed.
    QTest::newRow("model line padded to 64 KiB") << line + QByteArray(cap - line.size(), ' ') + "\n" << true << k3310;
    // One byte beyond cap skips the line whole, even though it starts with a valid model line.
    QTest::newRow("model line padded beyond 64 KiB: skipped")
        << line + QByteArray(cap - line.size() + 1, ' ') + "\n" << false << QString();
    QTest::newRow("model line of a megabyte")
        << (QByteArray("*ModelName: \"") + QByteArray(1 << 20, 'K') + "\"\n") << false << QString();
}

void TestQueueFileParsers::ppdModel()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, found);
    QFETCH(QString, model);
    // The preset value shows that FindModel writes result only when it returns true.
    QString result = QStringLiteral("untouched");
    QCOMPARE(PpdModelReader::FindModel(content, result), found);
    QCOMPARE(result, found ? model : QStringLiteral("untouched"));
}

QTEST_GUILESS_MAIN(TestQueueFileParsers)
#include "tst_queue_file_parsers.moc"
