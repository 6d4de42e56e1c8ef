// The CUPS files read by printer-service, damaged or hostile: huge queue files, broken
// sections, binary junk, PPDs without a model line. The readers must return a sound
// result for every input and never take a queue that the file does not really name.
#include "PpdModelReader.h"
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
    void tenThousandQueues();
    void malformedQueueFile_data();
    void malformedQueueFile();
    void damagedPpd_data();
    void damagedPpd();
};

void TestHostileCupsInput::tenThousandQueues()
{
    QByteArray content;
    content.reserve(10000 * 80);
    for (int i = 0; i < 10000; ++i) {
        content += "<Printer Q" + QByteArray::number(i) + ">\n";
        content += "DeviceURI socket://127.0." + QByteArray::number(i / 250 % 250) + '.'
            + QByteArray::number(i % 250 + 1) + ":9100\n</Printer>\n";
    }
    int checks = 0;
    const QList<stPrinterInfo> queues = PrintersConfParser::Parse(content, [&checks](const QString& name, QString& model) {
        ++checks;
        return AcceptAll(name, model);
    });
    QCOMPARE(checks, 10000);
    QCOMPARE(queues.size(), 10000);
    QCOMPARE(queues.first().strPrinterName, QStringLiteral("Q0"));
    QCOMPARE(queues.last().strPrinterName, QStringLiteral("Q9999"));
    QCOMPARE(queues.last().strPort, QStringLiteral("127.0.39.250"));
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
        << QStringList{QStringLiteral("A")};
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

void TestHostileCupsInput::damagedPpd_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("model");

    QTest::newRow("empty file") << QByteArray() << false << QString();
    QTest::newRow("no model line") << QByteArray("*PPD-Adobe: \"4.3\"\n*NickName: \"Varnik KL3310\"\n") << false
                                   << QString();
    QTest::newRow("binary junk") << Bytes("\x7f" "ELF\x02\x01\x01\x00\x00\xff\xfe*ModelName\x00") << false
                                 << QString();
    QTest::newRow("junk before a good line")
        << Bytes("\x00\x01\xff\n*ModelName: \"Varnik KL3310\"\n") << true
        << QStringLiteral("Varnik KL3310");
    QTest::newRow("NUL ends the line") << Bytes("*ModelName: \"Varnik KL3310\0junk\"\n") << true
                                       << QStringLiteral("Varnik KL3310");
    QTest::newRow("NUL inside the model name") << Bytes("*ModelName: \"Varnik\0 KL3310\"\n") << false
                                               << QString();
    QTest::newRow("model line without value") << QByteArray("*ModelName:\n*ModelName\n") << false << QString();
    QTest::newRow("unsupported model") << QByteArray("*ModelName: \"Other KL3310\"\n") << false << QString();
    QTest::newRow("model line of a megabyte")
        << (QByteArray("*ModelName: \"") + QByteArray(1 << 20, 'K') + "\"\n") << false << QString();
    QTest::newRow("lower case, CR line end") << QByteArray("*modelname: \"varnik kl4410 pro\"\r\n") << true
                                           << QStringLiteral("varnik kl4410 pro");
}

void TestHostileCupsInput::damagedPpd()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, found);
    QFETCH(QString, model);
    QString result = QStringLiteral("untouched");
    QCOMPARE(PpdModelReader::FindModel(content, result), found);
    QCOMPARE(result, found ? model : QStringLiteral("untouched"));
}

QTEST_GUILESS_MAIN(TestHostileCupsInput)
#include "tst_hostile_cups_input.moc"
