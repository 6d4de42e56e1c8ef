// Status reply decoding: the standard layout and both builds of the KZ item layout.
#include "FileContract.h"
#include "ReplyFixtures.h"
#include "StatusDecoder.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cstring>
#include <vector>

using namespace ReplyFixtures;

// Registers ProgramKind so the KZ data rows can carry the build in a column.
Q_DECLARE_METATYPE(ProgramKind)

namespace {

// Decodes from a heap copy of exactly the given bytes, so that any read past the end
// is caught by the address sanitizer.
bool Decode(StatusDecoder& decoder, const QByteArray& bytes, bool kz)
{
    // The vector's buffer holds exactly the reply's bytes, unlike QByteArray's, which keeps a
    // terminating NUL past the end that would hide a one-byte overread.
    std::vector<unsigned char> exact(bytes.begin(), bytes.end());
    const unsigned long len = static_cast<unsigned long>(exact.size());
    return kz ? decoder.parseRecvBufKz(exact.data(), len) : decoder.parseRecvBuf(exact.data(), len);
}

// Converts the decoder's code vector into a type that QCOMPARE can compare and print.
QVector<unsigned long> Codes(const std::vector<unsigned long>& v)
{
    return QVector<unsigned long>(v.begin(), v.end());
}

// A reply with two errors, one warning and one supply item for each type the decoder reads, plus
// one unknown type. The supply values are chosen so each field's size and byte order show in the
// result: 0x1388 = 5000, 010203 = 0x010203, 00010000 = 0x10000.
StandardReply FullReply()
{
    StandardReply r;
    r.status = 16;
    r.reserved = "xyz";
    r.errors = {0x11B0, 0x1106};
    r.warnings = {0x110D};
    r.supplies = {
        {0x0000, "TONER-77"},
        {0x0001, QByteArray::fromHex("02")},
        {0x1000, QByteArray::fromHex("1388")},
        {0x1001, QByteArray::fromHex("0A")},
        {0x1002, QByteArray::fromHex("010203")},
        {0x1003, QByteArray::fromHex("00010000")},
        {0x1004, QByteArray::fromHex("0C")},
        {0x1100, QByteArray::fromHex("12345678")},
        {0x1101, QByteArray::fromHex("0100")},
        {0x1102, QByteArray::fromHex("0101")},
        {0x7777, QByteArray::fromHex("FF")},  // unknown type, ignored
    };
    return r;
}

// A KZ reply from the hex of its item block.
QByteArray KZRaw(const char* hex)
{
    return FileContract::withReplyPrefix(NpaReply(QByteArray(4, '\0'), QByteArray::fromHex(hex)));
}

// Reads a decoder text field up to its first NUL, so a field that lacked a terminator would show
// up as a read past the array.
QByteArray Bytes(const char* field)
{
    return QByteArray(field);
}

}  // namespace

class TestStatusDecoder : public QObject
{
    Q_OBJECT

private slots:
    // The single status byte 16 fills both byStatus and dwStatus. Multi-byte supply values are
    // read big-endian, so 0100 gives 0x100 and 0101 gives 0x101.
    void standardLayout()
    {
        StatusDecoder d(ProgramKind::Service);
        QVERIFY(Decode(d, BuildStandard(FullReply()), false));
        QCOMPARE(Bytes(d.szVenderName), QByteArray("Varnik"));
        QCOMPARE(Bytes(d.szProductName), QByteArray("KL3310"));
        QCOMPARE(Bytes(d.szSerialNumber), QByteArray("SN0001"));
        QCOMPARE(Bytes(d.szFWVersion), QByteArray("1.0.2"));
        QCOMPARE(int(d.byStatus), 16);
        QCOMPARE(d.dwStatus, 16UL);
        QCOMPARE(d.nErrorCount, 2UL);
        QCOMPARE(d.nWarningCount, 1UL);
        QCOMPARE(Codes(d.vecErrorCode), (QVector<unsigned long>{0x11B0, 0x1106}));
        QCOMPARE(Codes(d.vecWarningCode), (QVector<unsigned long>{0x110D}));
        QCOMPARE(Bytes(d.szSupplySerialNumber), QByteArray("TONER-77"));
        QCOMPARE(d.dwTonerType, 2UL);
        QCOMPARE(d.dwRemainingToner, 5000UL);
        QCOMPARE(d.dwWasteToner, 10UL);
        QCOMPARE(d.dwOPCRotation, 0x010203UL);
        QCOMPARE(d.dwNumberOfPages, 0x10000UL);
        QCOMPARE(d.dwNumberOfPrint, 12UL);
        QCOMPARE(d.dwPrintDotsCount, 0x12345678UL);
        QCOMPARE(d.dwPrinterNumOfPages, 0x100UL);
        QCOMPARE(d.dwPrinterNumOfPrint, 0x101UL);
    }

    void standardPartialSuppliesLeaveOthersZero()
    {
        StandardReply r;
        // Two items of type 0x1001 arrive. Each one overwrites the field, so 0009 replaces 0007.
        r.supplies = {{0x1001, QByteArray::fromHex("0007")}, {0x1001, QByteArray::fromHex("0009")}};
        StatusDecoder d(ProgramKind::Service);
        // Bytes after a complete reply do not make the parse fail.
        QVERIFY(Decode(d, BuildStandard(r) + "trailing bytes are ignored", false));
        QCOMPARE(d.dwWasteToner, 9UL);  // a later item of the same type wins
        // Supply types missing from the reply leave their fields at zero, so the sum of every
        // other field must be 0.
        QCOMPARE(d.dwRemainingToner + d.dwOPCRotation + d.dwNumberOfPages + d.dwNumberOfPrint
                     + d.dwPrintDotsCount + d.dwPrinterNumOfPages + d.dwPrinterNumOfPrint + d.dwTonerType,
                 0UL);
        QCOMPARE(Bytes(d.szSupplySerialNumber), QByteArray());
    }

    void supplyValue_data()
    {
        // The rule shown here: data of one to four bytes is read big-endian, longer data yields
        // only its first byte, and empty data yields 0. For example, 000186A000 is five bytes
        // whose first byte is 00, so it gives 0 rather than 100000.
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<qulonglong>("value");
        QTest::newRow("4 bytes") << QByteArray::fromHex("000186A0") << qulonglong(100000);
        QTest::newRow("5 bytes: first byte") << QByteArray::fromHex("000186A000") << qulonglong(0);
        QTest::newRow("8 bytes: first byte") << QByteArray::fromHex("FF00000000000001") << qulonglong(0xFF);
        QTest::newRow("3 bytes") << QByteArray::fromHex("0186A0") << qulonglong(100000);
        QTest::newRow("2 bytes") << QByteArray::fromHex("FFFE") << qulonglong(0xFFFE);
        QTest::newRow("1 byte") << QByteArray::fromHex("2A") << qulonglong(42);
        QTest::newRow("no data") << QByteArray() << qulonglong(0);
        QTest::newRow("4 bytes all set") << QByteArray::fromHex("FFFFFFFF") << qulonglong(0xFFFFFFFF);
        QTest::newRow("200 bytes") << QByteArray(200, char(0x11)) << qulonglong(0x11);
    }
    void supplyValue()
    {
        QFETCH(QByteArray, data);
        QFETCH(qulonglong, value);
        StandardReply r;
        // Type 0x1000 is the remaining-toner item, so dwRemainingToner shows the value read.
        r.supplies = {{0x1000, data}};
        StatusDecoder d(ProgramKind::Service);
        QVERIFY(Decode(d, BuildStandard(r), false));
        QCOMPARE(qulonglong(d.dwRemainingToner), value);
    }

    // Texts longer than their field are cut and stay terminated; the parse goes on
    // at the right place after them.
    void overlongTextsAreCut()
    {
        // Each text field keeps at most 255 bytes, and the supply serial keeps 64. The 255-byte
        // serial and firmware sit exactly at that limit and must stay whole. The status, the error
        // and the toner value (0x0032 = 50) after them show that the read position moved past the
        // full sent length, not the kept one.
        StandardReply r;
        r.vendor = QByteArray(300, 'v');
        r.product = QByteArray(256, 'p');
        r.serial = QByteArray(255, 's');
        r.firmware = QByteArray(255, 'f');
        r.status = 2;
        r.errors = {0x1110};
        r.supplies = {{0x0000, QByteArray(100, 'c')}, {0x1000, QByteArray::fromHex("0032")}};
        StatusDecoder d(ProgramKind::Tool);
        QVERIFY(Decode(d, BuildStandard(r), false));
        QCOMPARE(Bytes(d.szVenderName), QByteArray(255, 'v'));
        QCOMPARE(Bytes(d.szProductName), QByteArray(255, 'p'));
        QCOMPARE(Bytes(d.szSerialNumber), QByteArray(255, 's'));
        QCOMPARE(Bytes(d.szFWVersion), QByteArray(255, 'f'));
        QCOMPARE(Bytes(d.szSupplySerialNumber), QByteArray(64, 'c'));
        QCOMPARE(d.dwStatus, 2UL);
        QCOMPARE(Codes(d.vecErrorCode), QVector<unsigned long>{0x1110});
        QCOMPARE(d.dwRemainingToner, 50UL);
    }

    void emptyTexts()
    {
        StandardReply r;
        r.vendor.clear();
        r.product.clear();
        r.serial.clear();
        r.firmware.clear();
        // A supply serial item with no data must still leave an empty, terminated text.
        r.supplies = {{0x0000, QByteArray()}};
        StatusDecoder d(ProgramKind::Service);
        QVERIFY(Decode(d, BuildStandard(r), false));
        QCOMPARE(Bytes(d.szVenderName) + Bytes(d.szSerialNumber) + Bytes(d.szSupplySerialNumber), QByteArray());
    }

    void errorCountBeyondBuffer()
    {
        // The builder writes the error list as a count byte followed by two-byte codes. The buffer
        // is cut three bytes after that count, leaving the count and 0x1200 but only the first
        // byte of 0x1203 is gone too.
        StandardReply r;
        r.errors = {0x1200, 0x1203};
        QByteArray bytes = BuildStandard(r);
        const int errorsAt = bytes.indexOf(QByteArray::fromHex("02" "1200" "1203"));
        QVERIFY(errorsAt > 0);
        bytes.truncate(errorsAt + 3);  // the count and one code
        StatusDecoder d(ProgramKind::Service);
        // The parse fails, yet it keeps the announced count of 2, the single code it could read,
        // and the texts read before the list.
        QVERIFY(!Decode(d, bytes, false));
        QCOMPARE(d.nErrorCount, 2UL);
        QCOMPARE(Codes(d.vecErrorCode), QVector<unsigned long>{0x1200});
        QCOMPARE(Bytes(d.szFWVersion), QByteArray("1.0.2"));  // what was read stays
    }

    // Every cut of a valid reply is refused, without reading past the cut.
    void standardEveryTruncation()
    {
        const QByteArray full = BuildStandard(FullReply());
        // Every length from 0 up to one short of the full size is tried. Decode copies exactly len
        // bytes, so a read beyond the cut is caught as well as a wrong result.
        for (int len = 0; len < full.size(); ++len) {
            StatusDecoder d(ProgramKind::Service);
            QVERIFY2(!Decode(d, full.left(len), false), qPrintable(QString::number(len)));
        }
        StatusDecoder d(ProgramKind::Service);
        // A null buffer with a non-zero length is refused.
        QVERIFY(d.parseRecvBuf(nullptr, 100) == false);
    }

    void kzLayout_data()
    {
        QTest::addColumn<ProgramKind>("kind");
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qulonglong>("status");
        QTest::addColumn<QVector<unsigned long>>("errors");
        QTest::addColumn<QVector<unsigned long>>("warnings");
        QTest::addColumn<qulonglong>("errorCount");
        QTest::addColumn<qulonglong>("warningCount");
        // Toner is the dwRemainingToner value, which only the tool build takes from item 29.
        QTest::addColumn<qulonglong>("toner");

        using V = QVector<unsigned long>;
        const auto S = ProgramKind::Service;
        const auto T = ProgramKind::Tool;
        const auto hex = [](const char* h) { return QByteArray::fromHex(h); };

        // Item 6 is the state and item 7 the activity. After state 2 and activity 0, the service
        // ends at 0 and the tool ends at 4.
        const QByteArray readyThenIdle = BuildKZ({{6, hex("02")}, {7, hex("00")}});
        QTest::newRow("service: state 2 then activity 0") << S << readyThenIdle << true << 0ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;
        QTest::newRow("tool: state 2 then activity 0") << T << readyThenIdle << true << 4ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;

        // In the service, activity 2 leaves state 1 in place; in the tool it gives 8.
        const QByteArray printing = BuildKZ({{6, hex("01")}, {7, hex("02")}});
        QTest::newRow("service: activity 2 keeps state") << S << printing << true << 1ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;
        QTest::newRow("tool: activity 2 is printing") << T << printing << true << 8ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;

        // Activity 1 takes exactly one data byte, so the error item after it is found in both
        // builds. Only the tool counts the error, and only the tool changes the status, to 10.
        const QByteArray activityThenError = BuildKZ({{6, hex("03")}, {7, hex("01")}, {9, hex("11B0")}});
        QTest::newRow("service: activity skips its byte") << S << activityThenError << true << 3ULL << V{0x11B0} << V{} << 0ULL << 0ULL << 0ULL;
        QTest::newRow("tool: activity skips its byte") << T << activityThenError << true << 10ULL << V{0x11B0} << V{} << 1ULL << 0ULL << 0ULL;

        const QByteArray states = BuildKZ({{6, hex("04")}});
        QTest::newRow("service: state 4") << S << states << true << 4ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;
        QTest::newRow("tool: state 4 stored as 12") << T << states << true << 12ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;
        // Under the tool, state 3 gives 5, and the later state 5 and activity 4 leave that 5
        // untouched.
        const QByteArray badState = BuildKZ({{6, hex("03")}, {6, hex("05")}, {7, hex("04")}});
        QTest::newRow("tool: unknown state and activity values change nothing") << T << badState << true << 5ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;

        // Type 5 with two data bytes: the next header (00 06 01) is read from those bytes.
        const QByteArray unknown = KZRaw("02" "000502" "000601" "02");
        QTest::newRow("service: unknown type 5, D=2") << S << unknown << true << 2ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;
        QTest::newRow("tool: unknown type 5, D=2") << T << unknown << true << 4ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;

        // 00 00 3C = 60, read only by the tool build.
        const QByteArray level = BuildKZ({{29, hex("00003C")}});
        QTest::newRow("service ignores item 29") << S << level << true << 0ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;
        QTest::newRow("tool: item 29 gives 60") << T << level << true << 0ULL << V{} << V{} << 0ULL << 0ULL << 60ULL;
        // A level item with two data bytes has no third byte; the byte after it is not its.
        const QByteArray shortLevel = KZRaw("02" "000601" "01" "001D02" "0050" "7F");
        QTest::newRow("tool: item 29 with two bytes has no level") << T << shortLevel << true << 3ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;

        // Both builds keep every code, including the trailing 0000. In the tool, the last error
        // item sets the error count, and its code 0 leaves that count at 0; the warning count is
        // 1.
        const QByteArray codes = BuildKZ({{9, hex("11B0")}, {12, hex("110D")}, {9, hex("0000")}});
        QTest::newRow("service: codes kept, counts stay 0") << S << codes << true << 0ULL << V{0x11B0, 0} << V{0x110D} << 0ULL << 0ULL << 0ULL;
        QTest::newRow("tool: the last error item decides the count") << T << codes << true << 0ULL << V{0x11B0, 0} << V{0x110D} << 0ULL << 1ULL << 0ULL;
        // A three-byte code is read whole as 0x0100FF. A warning item with no data still adds a
        // code, 0, to the list.
        const QByteArray wideCode = BuildKZ({{9, hex("0100FF")}, {12, hex("")}});
        QTest::newRow("service: 3-byte code, empty warning") << S << wideCode << true << 0ULL << V{0x0100FF} << V{0} << 0ULL << 0ULL << 0ULL;
        QTest::newRow("tool: 3-byte code, empty warning") << T << wideCode << true << 0ULL << V{0x0100FF} << V{0} << 1ULL << 0ULL << 0ULL;

        // The second state item has no data and resets the status from 3 to 0.
        const QByteArray emptyState = BuildKZ({{6, hex("03")}, {6, QByteArray()}});
        QTest::newRow("service: state without data is 0") << S << emptyState << true << 0ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;

        // Activity with D != 1 does not skip its data in the service.
        const QByteArray wideActivity = KZRaw("02" "000702" "000601" "03");
        QTest::newRow("service: activity D=2 reads next header in its data") << S << wideActivity << true << 3ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;

        // With no items, the eight trailing 0x09 bytes are not read as items.
        QTest::newRow("no items") << S << BuildKZ({}).append(QByteArray(8, '\x09')) << true << 0ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;
        // A buffer shorter than 40 bytes, and an empty one, is accepted with nothing read.
        QTest::newRow("shorter than 40") << T << BuildKZ({{6, hex("01")}}).left(39) << true << 0ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;
        QTest::newRow("empty buffer") << T << QByteArray() << true << 0ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;

        // The state item announces two data bytes, but only one is present, so the parse fails and
        // the status stays 0.
        const QByteArray cutState = BuildKZ({{6, hex("0001")}}).chopped(1);
        QTest::newRow("service: state data cut") << S << cutState << false << 0ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;
        // The first error is read before the second one's data runs out, so its code stays, and
        // under the tool its count of 1 stays.
        const QByteArray cutError = BuildKZ({{9, hex("1110")}, {9, hex("11B0")}}).chopped(1);
        QTest::newRow("service: second error cut") << S << cutError << false << 0ULL << V{0x1110} << V{} << 0ULL << 0ULL << 0ULL;
        QTest::newRow("tool: second error cut") << T << cutError << false << 0ULL << V{0x1110} << V{} << 1ULL << 0ULL << 0ULL;
        // The level 00 00 10 = 16 is read before the state item's data byte turns out to be
        // missing, so the toner stays 16 while the parse fails.
        const QByteArray cutToolState = BuildKZ({{29, hex("000010")}, {6, hex("01")}}).chopped(1);
        QTest::newRow("tool: state byte missing") << T << cutToolState << false << 0ULL << V{} << V{} << 0ULL << 0ULL << 16ULL;
        QTest::newRow("tool: level data cut") << T << BuildKZ({{29, hex("00003C")}}).chopped(1) << false << 0ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;

        // More items announced than present: stops when no further header fits.
        QTest::newRow("count beyond the items") << S << BuildKZ({{6, hex("03")}}, 200) << true << 3ULL << V{} << V{} << 0ULL << 0ULL << 0ULL;
    }
    void kzLayout()
    {
        QFETCH(ProgramKind, kind);
        QFETCH(QByteArray, buffer);
        QFETCH(bool, ok);
        QFETCH(qulonglong, status);
        QFETCH(QVector<unsigned long>, errors);
        QFETCH(QVector<unsigned long>, warnings);
        QFETCH(qulonglong, errorCount);
        QFETCH(qulonglong, warningCount);
        QFETCH(qulonglong, toner);

        StatusDecoder d(kind);
        QCOMPARE(Decode(d, buffer, true), ok);
        QCOMPARE(qulonglong(d.dwStatus), status);
        // byStatus holds the low byte of dwStatus in every row; for example, 12 stays 12 and 0
        // stays 0.
        QCOMPARE(qulonglong(d.byStatus), status & 0xFF);
        QCOMPARE(Codes(d.vecErrorCode), errors);
        QCOMPARE(Codes(d.vecWarningCode), warnings);
        QCOMPARE(qulonglong(d.nErrorCount), errorCount);
        QCOMPARE(qulonglong(d.nWarningCount), warningCount);
        QCOMPARE(qulonglong(d.dwRemainingToner), toner);
    }

    // The value rule on its own, including the zero-length case.
    void byteToDWORD_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qulonglong>("value");
        // Zero bytes give 0 and must not read at all. One to four bytes are big-endian, and five
        // bytes give only the first byte, 0x80.
        QTest::newRow("n=0") << QByteArray() << 0ULL;
        QTest::newRow("n=1") << QByteArray::fromHex("80") << 0x80ULL;
        QTest::newRow("n=2") << QByteArray::fromHex("8001") << 0x8001ULL;
        QTest::newRow("n=3") << QByteArray::fromHex("800102") << 0x800102ULL;
        QTest::newRow("n=4") << QByteArray::fromHex("80010203") << 0x80010203ULL;
        QTest::newRow("n=5") << QByteArray::fromHex("8001020304") << 0x80ULL;
    }
    void byteToDWORD()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qulonglong, value);
        std::vector<unsigned char> exact(bytes.begin(), bytes.end());
        QCOMPARE(qulonglong(StatusDecoder::byteToDWORD(exact.data(), exact.size())), value);
    }

    // Any bytes of any length: both layouts and both builds return (the sanitizer
    // build turns a stray read into a failure).
    void arbitraryBytes()
    {
        // A fixed seed makes every run change the same bytes, so a failure can be reproduced.
        QRandomGenerator rng(20240611);
        const QVector<QByteArray> seeds = {
            BuildStandard(FullReply()),
            BuildKZ({{6, "\x01"}, {7, "\x02"}, {9, "\x11\xB0"}, {12, "\x11\x0D"}, {29, QByteArray("\0\0\x3C", 3)}}),
        };
        for (int round = 0; round < 3000; ++round) {
            // Rounds alternate between a full standard reply and a KZ reply with every item type.
            // Each round changes 1 to 7 random bytes, then cuts the result to a random length from
            // 0 up to its full size.
            QByteArray bytes = seeds[round % seeds.size()];
            const int flips = int(rng.bounded(1, 8));
            for (int i = 0; i < flips; ++i)
                bytes[int(rng.bounded(bytes.size()))] = char(rng.bounded(256));
            bytes.truncate(int(rng.bounded(bytes.size() + 1)));
            for (ProgramKind kind : {ProgramKind::Service, ProgramKind::Tool}) {
                StatusDecoder standard(kind);
                // Results are ignored: the test checks only that decoding returns and keeps the
                // bounds checked below.
                Decode(standard, bytes, false);
                StatusDecoder kz(kind);
                Decode(kz, bytes, true);
                // A KZ count byte can announce at most 255 items, so together the two code lists
                // never hold more than that.
                QVERIFY(kz.vecErrorCode.size() + kz.vecWarningCode.size() <= 255);
                // The vendor text must stay terminated inside its array, whatever the bytes.
                QVERIFY(strnlen(standard.szVenderName, sizeof standard.szVenderName) < sizeof standard.szVenderName);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestStatusDecoder)
#include "tst_StatusDecoder.moc"
