// Mapping of the printer's state, error and toner numbers to the system's enumerations:
// against a copy of the code table (every code), and against codes taken from outside it
// (replies built by the simulator, the demo's steps and the README's journal lines).
#include "PrinterStateBuilder.h"
#include "StatusCodeMap.h"
#include "ToolFiles.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

// Registers ProgramKind so kzState_data can use it as a QTest data column.
Q_DECLARE_METATYPE(ProgramKind)

namespace {

// A run of codes with both ends inclusive; a single code has first == last.
struct Range
{
    unsigned long first;
    unsigned long last;
};

// One condition number together with every run of printer codes that maps to it.
struct ErrorRow
{
    int status;
    QVector<Range> codes;
};

// The printer's codes per condition, in the order the conditions are numbered.
const QVector<ErrorRow> kErrorTable = {
    {1, {{0x1200, 0x1200}}},
    {2, {{0x1203, 0x1203}}},
    {3, {{0x2200, 0x2200}}},
    {4, {{0x0100, 0x0101}, {0x0200, 0x0200}, {0x0202, 0x0202}, {0x1108, 0x1108}, {0x1201, 0x1202},
         {0x1204, 0x1207}, {0x1209, 0x120B}, {0x1211, 0x1211}, {0x1213, 0x121F}}},
    {5, {{0x1212, 0x1212}}},
    {6, {{0x1106, 0x1106}}},
    {10, {{0x1109, 0x110C}}},
    {11, {{0x110D, 0x110D}}},
    {12, {{0x110E, 0x110E}, {0x1123, 0x1123}, {0x112F, 0x112F}, {0x11EE, 0x11EF}}},
    {13, {{0x110F, 0x110F}}},
    {14, {{0x11EA, 0x11EA}}},
    {17, {{0x1110, 0x1110}}},
    {18, {{0x1121, 0x1121}}},
    {19, {{0x1111, 0x1111}, {0x1125, 0x1125}}},
    {20, {{0x1122, 0x1122}, {0x1124, 0x1124}}},
    {21, {{0x1112, 0x1114}}},
    {22, {{0x1126, 0x1126}, {0x1128, 0x1129}}},
    {23, {{0x1115, 0x1115}, {0x1127, 0x1127}}},
    {24, {{0x1130, 0x1130}}},
    {25, {{0x1140, 0x1140}}},
    {26, {{0x2100, 0x2100}}},
    {27, {{0x2102, 0x2102}}},
    {28, {{0x2103, 0x2103}}},
    {29, {{0x1132, 0x1132}}},
    {30, {{0x11A0, 0x11A0}}},
    {31, {{0x11A1, 0x11A1}}},
    {32, {{0x11A2, 0x11A2}}},
    {33, {{0x1133, 0x1133}}},
    {34, {{0x11B0, 0x11B8}}},
    {35, {{0x11C0, 0x11C6}}},
    {36, {{0x11D0, 0x11D6}}},
    {37, {{0x11E0, 0x11E3}}},
    {38, {{0x0110, 0x0110}}},
    {39, {{0x4211, 0x4211}}},
    {40, {{0x4213, 0x4213}}},
    {41, {{0x4214, 0x4214}}},
    {42, {{0x4100, 0x4100}, {0x4200, 0x4201}, {0x4210, 0x4210}, {0x4212, 0x4212}, {0x4F00, 0x4F00}}},
    {43, {{0xE100, 0xE100}}},
    {44, {{0x5000, 0x5000}}},
    {45, {{0x11F0, 0x11F0}}},
    {46, {{0x11F1, 0x11F1}}},
    {47, {{0x1302, 0x1302}}},
    {48, {{0x1303, 0x1303}}},
    {49, {{0x11F2, 0x11F2}}},
};

// Formats a list as comma-separated decimals for failure messages; an empty list gives an empty
// string.
QString Joined(const QList<int>& codes)
{
    QStringList texts;
    for (int code : codes)
        texts << QString::number(code);
    return texts.join(QLatin1Char(','));
}

// Converts to plain ints so the state's lists can be compared with the QList<int> data columns.
QList<int> AsInts(const QList<enErrorStatus>& list)
{
    QList<int> ints;
    for (enErrorStatus e : list)
        ints << int(e);
    return ints;
}

// Reads a file below the source tree as UTF-8. It returns an empty string when the file cannot be
// opened, and the caller checks for that.
QString SourceText(const char* relativePath)
{
    QFile file(QStringLiteral(VARNIK_SOURCE_DIR "/") + QLatin1String(relativePath));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Searches the table row by row and returns the first condition whose run holds the code, or 0
// when none does. For example, 0x1108 lies in one of row 4's runs and gives 4, while 0x1107 lies
// in no run and gives 0.
int Expected(unsigned long code)
{
    for (const ErrorRow& row : kErrorTable) {
        for (const Range& r : row.codes) {
            if (code >= r.first && code <= r.last)
                return row.status;
        }
    }
    return 0;
}

}  // namespace

class TestStatusCodeMap : public QObject
{
    Q_OBJECT

private slots:
    // Every range of the table: both ends, one inside, and both neighbours.
    void errorCodeRanges_data()
    {
        QTest::addColumn<qulonglong>("code");
        QTest::addColumn<int>("status");
        for (const ErrorRow& row : kErrorTable) {
            for (const Range& r : row.codes) {
                const QByteArray name = QByteArray::number(row.status) + " " + QByteArray::number(qulonglong(r.first), 16);
                QTest::newRow((name + " first").constData()) << qulonglong(r.first) << row.status;
                QTest::newRow((name + " last").constData()) << qulonglong(r.last) << row.status;
                QTest::newRow((name + " middle").constData()) << qulonglong((r.first + r.last) / 2) << row.status;
                QTest::newRow((name + " below").constData()) << qulonglong(r.first - 1) << Expected(r.first - 1);
                QTest::newRow((name + " above").constData()) << qulonglong(r.last + 1) << Expected(r.last + 1);
            }
        }
        // Hand-picked cases that do not depend on the table copy: a code that sits alone between
        // runs, the gaps inside row 4's list, and values outside the 16-bit range.
        QTest::newRow("0x1108 between runs") << 0x1108ULL << 4;
        QTest::newRow("0x1107") << 0x1107ULL << 0;
        QTest::newRow("0x1109") << 0x1109ULL << 10;
        QTest::newRow("0x1208 gap") << 0x1208ULL << 0;
        QTest::newRow("0x1210 gap") << 0x1210ULL << 0;
        QTest::newRow("zero") << 0ULL << 0;
        // 0x111B0 has the same low 16 bits as 0x11B0, yet it must map to 0, so the mapping must
        // not mask the code down to 16 bits.
        QTest::newRow("above 16 bits") << 0x111B0ULL << 0;
        QTest::newRow("largest value") << qulonglong(ULONG_MAX) << 0;
    }
    // The code is fetched as qulonglong because that is the column type, then narrowed to the
    // unsigned long the mapping takes.
    void errorCodeRanges()
    {
        QFETCH(qulonglong, code);
        QFETCH(int, status);
        QCOMPARE(int(getErrorStatusEnum(static_cast<unsigned long>(code))), status);
    }

    // Every 16-bit code and a stretch above: only the listed codes map, never 7, 8, 9, 15, 16.
    void errorCodeSweep()
    {
        // This walks 0x30000 codes. Expected is recomputed only to build the failure message, and
        // QFAIL stops at the first mismatch.
        for (unsigned long code = 0; code <= 0x2FFFF; ++code) {
            const int got = getErrorStatusEnum(code);
            if (got != Expected(code))
                QFAIL(qPrintable(QStringLiteral("code 0x%1 maps to %2, expected %3")
                                     .arg(code, 0, 16).arg(got).arg(Expected(code))));
        }
    }

    // Codes as printers send them, in replies built by the simulator's builders and decoded
    // as both programs decode a status file; the conditions are named, not numbered.
    void codesInReplies_data()
    {
        // Each row supplies a control line that codesInReplies appends to the status text, plus
        // the expected error and warning conditions as ints.
        QTest::addColumn<QByteArray>("control");
        QTest::addColumn<QList<int>>("errors");
        QTest::addColumn<QList<int>>("warnings");
        QTest::newRow("the demo's paper jam") << QByteArray("errors=0x11B0") << QList<int>{ERROR_PAPER_JAM_INSIDE}
                                              << QList<int>{};
        QTest::newRow("the demo's toner low") << QByteArray("warnings=0x110D") << QList<int>{}
                                              << QList<int>{ERROR_TONER_LOW};
        QTest::newRow("the demo's open cover") << QByteArray("errors=0x1106") << QList<int>{ERROR_FRONT_COVER_OPEN}
                                               << QList<int>{};
        QTest::newRow("last code of the inside jams") << QByteArray("errors=0x11B8") << QList<int>{ERROR_PAPER_JAM_INSIDE}
                                                      << QList<int>{};
        // 0x11B9 is one past the end of the 0x11B0..0x11B8 run. In a state record an unmapped code
        // still fills a list slot, as ERROR_UNKNOWN.
        QTest::newRow("one past the inside jams") << QByteArray("errors=0x11B9") << QList<int>{ERROR_UNKNOWN}
                                                  << QList<int>{};
        QTest::newRow("jam in the tray") << QByteArray("errors=0x11C3") << QList<int>{ERROR_PAPER_JAM_TRAY} << QList<int>{};
        QTest::newRow("jam at the rear") << QByteArray("errors=0x11D6") << QList<int>{ERROR_PAPER_JAM_REAR} << QList<int>{};
        QTest::newRow("tray empty") << QByteArray("errors=0x11A0") << QList<int>{ERROR_TRAY_EMPTY} << QList<int>{};
        QTest::newRow("no cartridge") << QByteArray("errors=0x1110") << QList<int>{ERROR_NO_CARTRIDGE} << QList<int>{};
        QTest::newRow("fixer") << QByteArray("errors=0x1200") << QList<int>{ERROR_FIXER} << QList<int>{};
        QTest::newRow("address conflict") << QByteArray("errors=0x5000") << QList<int>{ERROR_IP_CONFLICT} << QList<int>{};
        QTest::newRow("waste toner near full") << QByteArray("warnings=0x1121") << QList<int>{}
                                               << QList<int>{ERROR_WASTE_TONER_NEAR_FULL};
    }
    void codesInReplies()
    {
        QFETCH(QByteArray, control);
        QFETCH(QList<int>, errors);
        QFETCH(QList<int>, warnings);
        // A ready state comes first so that each reply carries a state as well as the codes under
        // test.
        const QByteArray text = "state=ready\n" + control;
        // One reply shape: its bytes, the layout to decode it as, and the program build that
        // decodes it.
        struct Variant
        {
            const char* name;
            QByteArray reply;
            ReplyLayout layout;
            ProgramKind kind;
        };
        // The service's KZ decoder reports no codes at all; the other three do.
        const Variant variants[] = {
            {"standard, service", ToolFiles::standardStatus(text), ReplyLayout::Standard, ProgramKind::Service},
            {"standard, tool", ToolFiles::standardStatus(text), ReplyLayout::Standard, ProgramKind::Tool},
            {"KZ, tool", ToolFiles::kzStatus(text), ReplyLayout::KZ, ProgramKind::Tool},
        };
        // The fourth combination, KZ under the service, is left out because that build announces
        // no codes and could not match the expected lists.
        for (const Variant& v : variants) {
            stPrinterState state;
            // The decode must succeed before the lists mean anything. The variant's name is the
            // failure message.
            QVERIFY2(StateFromReply(reinterpret_cast<const unsigned char*>(v.reply.constData()),
                                    static_cast<unsigned long>(v.reply.size()), v.layout, v.kind, &state),
                     v.name);
            // Both lists are compared in order and as a whole, so an extra, missing or reordered
            // code fails, and the message shows both sides.
            if (AsInts(state.listError) != errors || AsInts(state.listWarning) != warnings)
                QFAIL(qPrintable(QStringLiteral("%1: errors [%2], warnings [%3]; expected [%4], [%5]")
                                     .arg(QLatin1String(v.name), Joined(AsInts(state.listError)),
                                          Joined(AsInts(state.listWarning)), Joined(errors), Joined(warnings))));
        }
    }

    // The README's journal lines come from a real run against the simulator, which sent the
    // codes the demo's steps name ("paper jam inside (0x11B0)"): each condition number
    // there is the code's.
    void readmeJournalLines()
    {
        const QString steps = SourceText("scripts/lib/demo-steps.sh");
        const QString readme = SourceText("README.md");
        QVERIFY(!steps.isEmpty() && !readme.isEmpty());
        QHash<QString, unsigned long> codeOf;
        // Captures the name and four hex digits from lines such as echo "paper jam inside
        // (0x11B0)"; an optional "warning " may come before the code.
        static const QRegularExpression step(QStringLiteral("echo \"([a-z ]+) \\((?:warning )?0x([0-9A-Fa-f]{4})\\)"));
        for (auto it = step.globalMatch(steps); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            codeOf.insert(m.captured(1), m.captured(2).toULong(nullptr, 16));
        }
        // At least the paper jam must have been found. Otherwise the regex no longer fits the
        // steps file, and the message lists the names it did find.
        QVERIFY2(codeOf.contains(QStringLiteral("paper jam inside")), qPrintable(QStringList(codeOf.keys()).join('|')));
        // Captures the number and the name from journal text such as "] error 34 (paper jam
        // inside)"; 0x11B0 lies in 0x11B0..0x11B8, which is row 34.
        static const QRegularExpression line(QStringLiteral("\\] (?:error|warning) (\\d+) \\(([a-z ]+)\\)"));
        int checked = 0;
        for (auto it = line.globalMatch(readme); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            // Lines that name a condition the steps never send are skipped, not failed.
            if (!codeOf.contains(m.captured(2)))
                continue;
            QCOMPARE(int(getErrorStatusEnum(codeOf.value(m.captured(2)))), m.captured(1).toInt());
            ++checked;
        }
        // Without this check, a README whose lines no longer match the regex would pass with
        // nothing compared.
        QVERIFY(checked > 0);
    }

    void standardState_data()
    {
        QTest::addColumn<qulonglong>("input");
        QTest::addColumn<int>("status");
        // The index is the printer's state number. States 0..3 give 3..6, states 4..15 give 0, and
        // states 16..19 give 8..11; for example, state 17 gives 9.
        const int table[20] = {3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 9, 10, 11};
        for (int i = 0; i < 20; ++i)
            QTest::newRow(qPrintable(QString::number(i))) << qulonglong(i) << table[i];
        // Values past the table, up to ULONG_MAX, all give 0.
        QTest::newRow("20") << 20ULL << 0;
        QTest::newRow("255") << 255ULL << 0;
        QTest::newRow("largest") << qulonglong(ULONG_MAX) << 0;
    }
    void standardState()
    {
        QFETCH(qulonglong, input);
        QFETCH(int, status);
        QCOMPARE(getPrinterStatusEnum(static_cast<unsigned long>(input)), status);
    }

    void kzState_data()
    {
        QTest::addColumn<ProgramKind>("kind");
        QTest::addColumn<qulonglong>("input");
        QTest::addColumn<int>("status");
        // In the service build, KZ states 1..4 give 3, 4, 5 and 12. States 0, 5 and 12 give 0.
        const int service[6] = {0, 3, 4, 5, 12, 0};  // inputs 0..5
        for (int i = 0; i < 6; ++i)
            QTest::newRow(qPrintable(QStringLiteral("service %1").arg(i))) << ProgramKind::Service << qulonglong(i) << service[i];
        QTest::newRow("service 12") << ProgramKind::Service << 12ULL << 0;
        QTest::newRow("service largest") << ProgramKind::Service << qulonglong(ULONG_MAX) << 0;
        // In the tool build, states 2..6 and 8..10 keep their own number, 18 gives 11, and every
        // other state up to 19 gives 0.
        const int tool[20] = {0, 0, 2, 3, 4, 5, 6, 0, 8, 9, 10, 0, 0, 0, 0, 0, 0, 0, 11, 0};  // inputs 0..19
        for (int i = 0; i < 20; ++i)
            QTest::newRow(qPrintable(QStringLiteral("tool %1").arg(i))) << ProgramKind::Tool << qulonglong(i) << tool[i];
        QTest::newRow("tool largest") << ProgramKind::Tool << qulonglong(ULONG_MAX) << 0;
    }
    void kzState()
    {
        QFETCH(ProgramKind, kind);
        QFETCH(qulonglong, input);
        QFETCH(int, status);
        // The same state number can map differently under the two builds, so the build is passed
        // along with the value.
        QCOMPARE(getPrinterStatusEnumKz(static_cast<unsigned long>(input), kind), status);
    }
};

// The test runs under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestStatusCodeMap)
#include "tst_StatusCodeMap.moc"
