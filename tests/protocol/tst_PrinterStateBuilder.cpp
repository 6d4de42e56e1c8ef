// From a decoded reply to the printer state record.
#include "PrinterStateBuilder.h"
#include "ReplyFixtures.h"

#include <QtTest>

#include <vector>

using namespace ReplyFixtures;

namespace {

// Copies the bytes into a vector of exactly their size and runs the KZ parse on it. The parse's
// return value is dropped, so a reply that fails part-way still yields the decoder with whatever
// it read before the failure. The decoder is returned by value.
StatusDecoder DecodeKZ(ProgramKind kind, const QByteArray& bytes)
{
    StatusDecoder d(kind);
    std::vector<unsigned char> exact(bytes.begin(), bytes.end());
    d.parseRecvBufKz(exact.data(), exact.size());
    return d;
}

}  // namespace

class TestPrinterStateBuilder : public QObject
{
    Q_OBJECT

private slots:
    // The reply sets only the vendor, status, codes and supplies, so the product, serial and
    // firmware texts checked below come from the fixture's defaults. Of the three error codes only
    // 0x11B0 is in the code table; 0x0000 and 0x9999 still count toward the total of 3 and appear
    // as ERROR_UNKNOWN. Supply 0x1000 carries 0x1388 = 5000 as the remaining toner, and 0x1102
    // carries 07 as the printer's print count.
    void standardReply()
    {
        StandardReply r;
        r.vendor = "Varn\xC3\xAFk";  // UTF-8
        r.status = 17;
        r.errors = {0x11B0, 0x0000, 0x9999};
        r.warnings = {0x110D};
        r.supplies = {{0x0000, "C-1"}, {0x1000, QByteArray::fromHex("1388")}, {0x1102, QByteArray::fromHex("07")}};
        const QByteArray bytes = BuildStandard(r);
        StatusDecoder d(ProgramKind::Service);
        QVERIFY(d.parseRecvBuf(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size()));

        const stPrinterState s = StateFromStandardReply(d);
        QCOMPARE(s.strVenderName, QStringLiteral("Varn\u00EFk"));
        QCOMPARE(s.strProductName, QStringLiteral("KL3310"));
        QCOMPARE(s.strPrinterSerialNumber, QStringLiteral("SN0001"));
        QCOMPARE(s.strFWVersion, QStringLiteral("1.0.2"));
        QCOMPARE(s.strSupplySerialNumber, QStringLiteral("C-1"));
        QCOMPARE(s.enCurrentStatus, int(PRINTER_STATUS_SCANNING));
        QCOMPARE(s.iNumberOfError, 3);
        QCOMPARE(s.iNumberOfWarning, 1);
        QCOMPARE(s.listError, (QList<enErrorStatus>{ERROR_PAPER_JAM_INSIDE, ERROR_UNKNOWN, ERROR_UNKNOWN}));
        QCOMPARE(s.listWarning, QList<enErrorStatus>{ERROR_TONER_LOW});
        QCOMPARE(s.dwRemainingToner, 5000UL);
        QCOMPARE(s.dwPrinterNumOfPrint, 7UL);
        QCOMPARE(s.dwWasteToner, 0UL);
        QCOMPARE(s.iFailCount, 0);
    }

    // A text holding a NUL ends at it.
    void textEndsAtNul()
    {
        StandardReply r;
        // The explicit length keeps all five bytes, including the NUL. A plain C-string
        // constructor would stop at the NUL and send only "AB", which would make the test prove
        // nothing.
        r.serial = QByteArray("AB\0CD", 5);
        const QByteArray bytes = BuildStandard(r);
        StatusDecoder d(ProgramKind::Tool);
        QVERIFY(d.parseRecvBuf(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size()));
        QCOMPARE(StateFromStandardReply(d).strPrinterSerialNumber, QStringLiteral("AB"));
    }

    // The service's KZ decoder stores the codes but announces none, so both counts come out as 1
    // while the enum lists stay empty. KZ replies carry no vendor, product, firmware or serial
    // texts.
    void kzReplyService()
    {
        const StatusDecoder d = DecodeKZ(ProgramKind::Service,
            BuildKZ({{6, QByteArray::fromHex("04")}, {9, QByteArray::fromHex("11B0")}, {12, QByteArray::fromHex("110D")}}));
        const stPrinterState s = StateFromKZReply(d);
        QCOMPARE(s.enCurrentStatus, int(PRINTER_STATUS_KZ_NO_TEXT));
        QCOMPARE(s.iNumberOfError, 1);
        QCOMPARE(s.iNumberOfWarning, 1);
        QVERIFY(s.listError.isEmpty());   // the service's KZ decoder announces no codes
        QVERIFY(s.listWarning.isEmpty());
        QVERIFY(s.strVenderName.isEmpty() && s.strProductName.isEmpty() && s.strFWVersion.isEmpty()
                && s.strPrinterSerialNumber.isEmpty());
    }

    // Item 6 = 1 with item 7 = 3 yields the scanning state under the tool. Item 29's three bytes
    // 00 00 50 give 0x50 = 80 as the remaining toner.
    void kzReplyTool()
    {
        const StatusDecoder d = DecodeKZ(ProgramKind::Tool,
            BuildKZ({{6, QByteArray::fromHex("01")}, {7, QByteArray::fromHex("03")}, {9, QByteArray::fromHex("11B0")},
                     {12, QByteArray::fromHex("110D")}, {29, QByteArray::fromHex("000050")}}));
        const stPrinterState s = StateFromKZReply(d);
        QCOMPARE(s.enCurrentStatus, int(PRINTER_STATUS_SCANNING));
        QCOMPARE(s.iNumberOfError, 1);
        QCOMPARE(s.listError, QList<enErrorStatus>{ERROR_PAPER_JAM_INSIDE});
        QCOMPARE(s.listWarning, QList<enErrorStatus>{ERROR_TONER_LOW});
        QCOMPARE(s.dwRemainingToner, 80UL);
        QCOMPARE(s.iFailCount, 0);
    }

    void emptyKZReplyIsUnknownState()
    {
        // The same empty reply is run through both builds, and the program name goes into each
        // failure message so a failing row shows which build it came from.
        for (ProgramKind kind : {ProgramKind::Service, ProgramKind::Tool}) {
            const stPrinterState s = StateFromKZReply(DecodeKZ(kind, BuildKZ({})));
            const char* program = kind == ProgramKind::Service ? "service" : "tool";
            QVERIFY2(s.enCurrentStatus == PRINTER_STATUS_UNKNOWN,
                     qPrintable(QStringLiteral("%1: state %2").arg(QLatin1String(program)).arg(s.enCurrentStatus)));
            QVERIFY2(s.listError.isEmpty(), program);
        }
    }
};

// The test runs under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestPrinterStateBuilder)
#include "tst_PrinterStateBuilder.moc"
