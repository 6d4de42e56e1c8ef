// The CUPS files read by printer-service, damaged or hostile: huge queue files, overlong
// lines, broken sections, binary junk. The reader must return a sound result for every
// input and never take a queue that the file does not really name. Damaged PPDs are rows of
// the model rule's table, beside the queue file parser's own tests.
#include "CappedLineReader.h"
#include "FileContract.h"
#include "PrintersConfParser.h"

#include <QtTest>

namespace {

// A literal with embedded NUL bytes, whole.
template <int N>
QByteArray Bytes(const char (&literal)[N])
{
    return QByteArray(literal, N - 1);
}

bool AcceptAll(const QString&, QString& model)
{
    model = QStringLiteral("Varnik KL3310");
    return true;
}

}  // namespace

class TestHostileCupsInput : public QObject
{
    Q_OBJECT

private slots:
    void queueCap_data();
    void queueCap();
    void lineCap_data();
    void lineCap();
    void malformedQueueFile_data();
    void malformedQueueFile();
};

// Every watched queue costs a worker thread: the first 256 supported queues are
// watched, the rest counted without even reading their PPDs. The cap counts watched
// queues, not sections: queues of other models ahead of the supported ones take no place.
void TestHostileCupsInput::queueCap_data()
{
    QTest::addColumn<int>("sections");
    QTest::addColumn<int>("firstSupported");  // Q<n> from this one on are of a supported model
    QTest::addColumn<QString>("first");       // the first and last queue watched
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("leftOut");
    QTest::addColumn<int>("modelChecks");     // PPDs read

    QTest::newRow("exactly the cap") << 256 << 0 << "Q0" << "Q255" << 0 << 256;
    QTest::newRow("one more") << 257 << 0 << "Q0" << "Q255" << 1 << 256;
    QTest::newRow("ten thousand") << 10000 << 0 << "Q0" << "Q255" << 10000 - 256 << 256;
    QTest::newRow("other models ahead take no place") << 600 << 300 << "Q300" << "Q555" << 44 << 300 + 256;
}

void TestHostileCupsInput::queueCap()
{
    QFETCH(int, sections);
    QFETCH(int, firstSupported);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(int, leftOut);
    QFETCH(int, modelChecks);

    QByteArray content;
    content.reserve(sections * 80);
    for (int i = 0; i < sections; ++i) {
        content += "<Printer Q" + QByteArray::number(i) + ">\n";
        content += "DeviceURI socket://127.0." + QByteArray::number(i / 250 % 250) + '.'
            + QByteArray::number(i % 250 + 1) + ":9100\n</Printer>\n";
    }
    int checks = 0;
    int counted = -1;
    const QList<stPrinterInfo> queues = PrintersConfParser::Parse(
        content,
        [&](const QString& name, QString& model) {
            ++checks;
            return name.mid(1).toInt() >= firstSupported && AcceptAll(name, model);
        },
        &counted);
    QCOMPARE(FileContract::kMaxListedPrinters, 256);
    QCOMPARE(queues.size(), 256);
    QCOMPARE(queues.first().strPrinterName, first);
    QCOMPARE(queues.last().strPrinterName, last);
    QCOMPARE(counted, leftOut);
    QCOMPARE(checks, modelChecks);
    // Each watched queue keeps its own section's address.
    const int lastIndex = last.mid(1).toInt();
    QCOMPARE(queues.last().strPort, QStringLiteral("127.0.%1.%2").arg(lastIndex / 250 % 250).arg(lastIndex % 250 + 1));
}

// Lines up to 64 KiB are read; a longer one is skipped whole, and the lines after it
// are read as usual.
void TestHostileCupsInput::lineCap_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("names");

    const int cap = CappedLineReader::kMaxLineLength;
    QCOMPARE(cap, 64 * 1024);
    const QByteArray uri("DeviceURI socket://127.0.0.2:");  // the port runs to the line's length
    const auto uriLine = [&](int length) { return uri + QByteArray(length - uri.size(), '9'); };
    QTest::newRow("URI line of exactly 64 KiB")
        << "<Printer A>\n" + uriLine(cap) + "\n</Printer>\n" << QStringList{QStringLiteral("A")};
    QTest::newRow("URI line of 64 KiB at the end of the file, no line end")
        << "<Printer A>\nDeviceURI socket://127.0.0.3\n</Printer>\n<Printer B>\n" + uriLine(cap)
        << QStringList{QStringLiteral("A")};
    QTest::newRow("URI line one byte longer: skipped")
        << "<Printer A>\n" + uriLine(cap + 1) + "\n</Printer>\n" << QStringList();
    QTest::newRow("long line skipped, the next ones read")
        << "<Printer A>\n# " + QByteArray(3 * cap, 'x') + "\nDeviceURI socket://127.0.0.2\n</Printer>\n"
        << QStringList{QStringLiteral("A")};
    QTest::newRow("long CRLF line skipped, the next ones read")
        << "<Printer A>\r\n# " + QByteArray(cap, 'x') + "\r\nDeviceURI socket://127.0.0.2\r\n</Printer>\r\n"
        << QStringList{QStringLiteral("A")};
    QTest::newRow("long line that ends the file")
        << "<Printer A>\nDeviceURI socket://127.0.0.2\n</Printer>\n" + QByteArray(5 * cap, '<')
        << QStringList{QStringLiteral("A")};
}

void TestHostileCupsInput::lineCap()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, names);
    QStringList found;
    for (const stPrinterInfo& info : PrintersConfParser::Parse(content, AcceptAll))
        found << info.strPrinterName;
    QCOMPARE(found, names);
}

void TestHostileCupsInput::malformedQueueFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("empty") << QByteArray() << QStringList();
    QTest::newRow("only junk") << Bytes("\xff\xfe\x00\x01\x02<<>>\n\n\r\r\x00\x00") << QStringList();
    QTest::newRow("section never closed")
        << QByteArray("<Printer A>\nDeviceURI socket://127.0.0.2\n") << QStringList();
    QTest::newRow("closing tag without opening one")
        << QByteArray("DeviceURI socket://127.0.0.2\n</Printer>\n") << QStringList();
    QTest::newRow("tag without name")
        << QByteArray("<Printer>\nDeviceURI socket://127.0.0.2\n</Printer>\n") << QStringList();
    QTest::newRow("DeviceURI without value")
        << QByteArray("<Printer A>\nDeviceURI\n</Printer>\n") << QStringList();
    QTest::newRow("socket URI without host part")
        << QByteArray("<Printer A>\nDeviceURI socket:\n</Printer>\n") << QStringList();
    // The line ends at the NUL, so the tag has no usable name and the queue is dropped.
    QTest::newRow("NUL inside the name line")
        << Bytes("<Printer A\0B>\nDeviceURI socket://127.0.0.2\n</Printer>\n") << QStringList();
    QTest::newRow("one line of a megabyte")
        << (QByteArray("<Printer ") + QByteArray(1 << 20, 'x') + ">") << QStringList();
    QTest::newRow("URI line of a megabyte")
        << (QByteArray("<Printer A>\nDeviceURI socket://") + QByteArray(1 << 20, ':') + "\n</Printer>\n")
        << QStringList();
    QTest::newRow("invalid UTF-8 in the name")
        << QByteArray("<Printer \xff\xfe>\nDeviceURI usb://x\n</Printer>\n")
        << QStringList{QString(QChar(0xFFFD)) + QChar(0xFFFD)};
    QTest::newRow("a broken section does not hide the next one")
        << QByteArray("<Printer A\nDeviceURI ipp://127.0.0.2/\n</Printer>\n"
                      "<Printer B>\nDeviceURI socket://127.0.0.3:9100\n</Printer>\n")
        << QStringList{QStringLiteral("B")};
}

void TestHostileCupsInput::malformedQueueFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, names);
    const QList<stPrinterInfo> queues = PrintersConfParser::Parse(content, AcceptAll);
    QStringList found;
    for (const stPrinterInfo& info : queues) {
        found << info.strPrinterName;
        QVERIFY(!info.strURI.isEmpty());
    }
    QCOMPARE(found, names);
}

QTEST_GUILESS_MAIN(TestHostileCupsInput)
#include "tst_hostile_cups_input.moc"
