// The small pieces of printer-tool: the -hide option, the text tables,
// the language rule and the texts of a row.
#include "PrinterRowTexts.h"
#include "StartOptions.h"
#include "StatusFileDecoding.h"
#include "TestRoot.h"
#include "ToolFiles.h"
#include "ToolLanguage.h"
#include "ToolListEntry.h"
#include "ToolTexts.h"

#include <QtTest>

#include <vector>

// Each `_data` slot fills a table of named rows, and Qt Test then runs the slot of the same name
// once per row. That slot reads the row's columns through QFETCH, in the order `addColumn`
// declared them.
class TestToolUnits : public QObject
{
    Q_OBJECT

private slots:

    // The rows pin down the match. Only an argument that is exactly one dash followed by "hide",
    // in any mix of case, sets the flag, and it can stand after other arguments. "hide", "--hide"
    // and "-hidden" do not count.
    void hideOption_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("hide");
        QTest::newRow("no arguments") << QStringList() << false;
        QTest::newRow("lower case") << QStringList{"-hide"} << true;
        QTest::newRow("capitals") << QStringList{"-HIDE"} << true;
        QTest::newRow("mixed, later argument") << QStringList{"-x", "-HiDe"} << true;
        QTest::newRow("without dash") << QStringList{"hide"} << false;
        QTest::newRow("double dash") << QStringList{"--hide"} << false;
        QTest::newRow("longer") << QStringList{"-hidden"} << false;
    }
    void hideOption()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, hide);
        // The QByteArrays own the bytes that the `char*` pointers below point into. They must
        // outlive the `CheckIsHide` call. Element 0 plays the program name, as a real `main`
        // receives it.
        std::vector<QByteArray> storage{QByteArray("printer-tool")};
        for (const QString& a : args)
            storage.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        // Pointers are taken only after `storage` stops growing. A later `push_back` could
        // reallocate the vector and move the QByteArray objects.
        for (QByteArray& s : storage)
            argv.push_back(s.data());
        // The trailing null copies the `argv[argc] == nullptr` layout of a real `main`. It is not
        // counted in argc, which is why argc comes from `storage` and not from `argv`.
        argv.push_back(nullptr);
        // For the row {"-x", "-HiDe"}, argc is 3: the program name plus two arguments.
        QCOMPARE(CheckIsHide(static_cast<int>(storage.size()), argv.data()), hide);
    }

    void toolResetMarksTheModelUnread()
    {
        // Every field starts out non-empty, so each one the reset clears is actually seen to
        // change.
        stPrinterInfo info{QStringLiteral("Q"), QStringLiteral("Varnik KL3310"), ConnectionType::Network, QStringLiteral("h"), QStringLiteral("socket://h")};
        InitToolPrinterInfo(info);
        QVERIFY(info.strPrinterName.isEmpty() && info.strPort.isEmpty() && info.strURI.isEmpty());
        QCOMPARE(info.iConnectType, ConnectionType::Unknown);
        // The reset leaves the model text as "-1" rather than empty.
        QCOMPARE(info.enType, QStringLiteral("-1"));
    }

    void textTablesAreCompleteInBothLanguages()
    {
        // Status rows must be non-empty in every language. The one exception is the KZ no-text
        // row, which must be empty in all of them, so a stray text there fails as well.
        for (int row = 0; row < PRINTER_STATUS_COUNT; ++row)
            for (int lang = 0; lang < LANGUAGE_COUNT; ++lang)
                QVERIFY2(c_strStatusLanguageText[row][lang].isEmpty() == (row == PRINTER_STATUS_KZ_NO_TEXT),
                         qPrintable(QStringLiteral("state %1, language %2: \"%3\"")
                                        .arg(row)
                                        .arg(lang)
                                        .arg(c_strStatusLanguageText[row][lang])));
        for (int row = 0; row < ERROR_STATUS_COUNT; ++row) {
            QVERIFY2(!c_strErrorDescText[row][LANGUAGE_ENGLISH].isEmpty(), qPrintable(QStringLiteral("error %1").arg(row)));
            QVERIFY2(!c_strErrorDescText[row][LANGUAGE_CHINESE].isEmpty(), qPrintable(QStringLiteral("error %1").arg(row)));
            // Every error row has a Chinese remedy except the unknown-error row and the
            // design-life row. Those two must stay empty, because an empty remedy is what the
            // row-text code shows as a description alone.
            const bool noRemedy = row == ERROR_UNKNOWN || row == ERROR_WILL_EXCEED_DESIGN_LIFE;
            QCOMPARE(c_strErrorSolutionText[row][LANGUAGE_CHINESE].isEmpty(), noRemedy);
        }
        QCOMPARE(StatusLanguageText(PRINTER_STATUS_OFFLINE, LANGUAGE_CHINESE), QString::fromUtf8("脱机"));
        QCOMPARE(ErrorDescText(ERROR_UNKNOWN, LANGUAGE_CHINESE), QString::fromUtf8("错误状态未知"));
        QCOMPARE(ErrorDescText(ERROR_SYSTEM_1302, LANGUAGE_CHINESE), QString::fromUtf8("系统错误 1302"));
        QCOMPARE(ErrorDescText(ERROR_SYSTEM_1303, LANGUAGE_ENGLISH), QStringLiteral("24Vmos breakdown"));
        // The second breakdown code reuses the first one's description.
        QCOMPARE(ErrorDescText(ERROR_PRINTER_BREAKDOWN_2, 1), ErrorDescText(ERROR_PRINTER_BREAKDOWN, 1));
        // Out of the tables: empty, never a read past them.
        QVERIFY(StatusLanguageText(PRINTER_STATUS_COUNT, 1).isEmpty());
        QVERIFY(ErrorDescText(-1, 1).isEmpty());
        QVERIFY(ErrorSolutionText(3, 2).isEmpty());
        for (int text = 0; text < TOOL_TEXT_COUNT; ++text)
            for (int lang = 0; lang < LANGUAGE_COUNT; ++lang)
                QVERIFY2(!ToolText(text, lang).isEmpty(), qPrintable(QString::number(text)));
        // A text index equal to the count is out of range, just as language -1 is on the next
        // line. Both give an empty string.
        QVERIFY(ToolText(TOOL_TEXT_COUNT, 1).isEmpty());
        QVERIFY(ToolText(TEXT_TITLE, -1).isEmpty());
    }

    void languageFollowsTheLocaleUnlessChosen_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("language");
        // The follow-the-system rule maps empty, C, C.UTF-8, C.utf8 and POSIX to Chinese, and any
        // locale whose language part is "zh" to Chinese too. Every other locale maps to English.
        const int follow = int(LanguageChoice::FollowSystem);
        QTest::newRow("unset") << follow << "" << int(LANGUAGE_CHINESE);
        QTest::newRow("C") << follow << "C" << int(LANGUAGE_CHINESE);
        QTest::newRow("C.UTF-8") << follow << "C.UTF-8" << int(LANGUAGE_CHINESE);
        QTest::newRow("C.utf8") << follow << "C.utf8" << int(LANGUAGE_CHINESE);
        QTest::newRow("POSIX") << follow << "POSIX" << int(LANGUAGE_CHINESE);
        QTest::newRow("zh_CN.UTF-8") << follow << "zh_CN.UTF-8" << int(LANGUAGE_CHINESE);
        QTest::newRow("zh_TW") << follow << "zh_TW" << int(LANGUAGE_CHINESE);
        // A territory, a codeset and an "@" modifier after "zh" do not change the result. Only the
        // leading language part is looked at.
        QTest::newRow("zh_HK with modifier") << follow << "zh_HK.UTF-8@stroke" << int(LANGUAGE_CHINESE);
        QTest::newRow("zh alone") << follow << "zh" << int(LANGUAGE_CHINESE);
        QTest::newRow("en_US.UTF-8") << follow << "en_US.UTF-8" << int(LANGUAGE_ENGLISH);
        QTest::newRow("de_DE") << follow << "de_DE.UTF-8" << int(LANGUAGE_ENGLISH);
        QTest::newRow("Cyrillic ru") << follow << "ru_RU.UTF-8" << int(LANGUAGE_ENGLISH);
        // "zu" shares the first letter with "zh" but gets English, so the check compares the whole
        // language part and not a prefix of it.
        QTest::newRow("zu, not zh") << follow << "zu_ZA" << int(LANGUAGE_ENGLISH);
        QTest::newRow("chosen Chinese on English") << int(LanguageChoice::Chinese) << "en_GB.UTF-8" << int(LANGUAGE_CHINESE);
        QTest::newRow("chosen English on Chinese") << int(LanguageChoice::English) << "zh_CN.UTF-8" << int(LANGUAGE_ENGLISH);
        QTest::newRow("chosen English, no locale") << int(LanguageChoice::English) << "" << int(LANGUAGE_ENGLISH);
        // Stored values outside the enum expect what FollowSystem gives for the same locale:
        // English for de_DE and Chinese for C.
        QTest::newRow("stored value out of range") << 7 << "de_DE" << int(LANGUAGE_ENGLISH);
        QTest::newRow("negative stored value") << -1 << "C" << int(LANGUAGE_CHINESE);
    }
    void languageFollowsTheLocaleUnlessChosen()
    {
        QFETCH(int, choice);
        QFETCH(QString, locale);
        QFETCH(int, language);
        // The stored int passes through `LanguageChoiceFromInt` first, so out-of-range values
        // reach `ToolLanguage` already mapped to a valid choice.
        QCOMPARE(ToolLanguage(LanguageChoiceFromInt(choice), locale), language);
    }

    // The variables are taken in the C library's order; an empty one does not count.
    void systemLocaleComesFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("lcAll");
        QTest::addColumn<QByteArray>("lcMessages");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<int>("language");
        // With nothing set, the result is the same as an empty locale string, which is Chinese.
        QTest::newRow("none") << QByteArray() << QByteArray() << QByteArray() << int(LANGUAGE_CHINESE);
        QTest::newRow("LANG English") << QByteArray() << QByteArray() << QByteArray("en_US.UTF-8") << int(LANGUAGE_ENGLISH);
        QTest::newRow("LC_MESSAGES beats LANG") << QByteArray() << QByteArray("zh_CN.UTF-8") << QByteArray("en_US.UTF-8")
                                                << int(LANGUAGE_CHINESE);
        // LC_ALL "C" wins over a German LC_MESSAGES. C maps to Chinese, so the row also shows that
        // the higher variable is used even when it is a C locale.
        QTest::newRow("LC_ALL beats both") << QByteArray("C") << QByteArray("de_DE.UTF-8") << QByteArray("en_US.UTF-8")
                                           << int(LANGUAGE_CHINESE);
    }
    void systemLocaleComesFromTheEnvironment()
    {
        QFETCH(QByteArray, lcAll);
        QFETCH(QByteArray, lcMessages);
        QFETCH(QByteArray, lang);
        QFETCH(int, language);
        // The variables are saved and restored before QCOMPARE. A failing QCOMPARE returns from
        // the function, so restoring after it would be skipped and the values would leak into
        // later rows.
        const QByteArray saved[3] = {qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG")};
        qputenv("LC_ALL", lcAll);
        qputenv("LC_MESSAGES", lcMessages);
        qputenv("LANG", lang);
        // The overload without arguments reads the locale from the environment set just above.
        const int got = ToolLanguage();
        qputenv("LC_ALL", saved[0]);
        qputenv("LC_MESSAGES", saved[1]);
        qputenv("LANG", saved[2]);
        QCOMPARE(got, language);
    }

    void rowTextsOfAPrinter_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<int>>("errors");
        QTest::addColumn<QList<int>>("warnings");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("faults");
        auto zh = [](const char* s) { return QString::fromUtf8(s); };
        const int zhL = LANGUAGE_CHINESE;
        const int enL = LANGUAGE_ENGLISH;
        // In these rows status 3 shows as ready and status 8 as printing. A row with no error or
        // warning has an empty faults text.
        QTest::newRow("ready") << zhL << false << 3 << QList<int>() << QList<int>() << zh("就绪") << QString();
        QTest::newRow("ready, English") << enL << false << 3 << QList<int>() << QList<int>() << "Ready" << QString();
        // A paused queue appends the paused mark to the state text. It is in full-width
        // parentheses in Chinese and in " (...)" with a space in English.
        QTest::newRow("paused") << zhL << true << 3 << QList<int>() << QList<int>() << zh("就绪（队列已暂停）") << QString();
        QTest::newRow("paused, English") << enL << true << 8 << QList<int>() << QList<int>() << "Printing (queue paused)"
                                         << QString();
        // The state shows only the first error. The faults text lists errors first, then warnings,
        // one per line, each as "description：remedy".
        QTest::newRow("every fault with its remedy")
            << zhL << false << 3 << QList<int>{ERROR_PAPER_JAM_INSIDE, ERROR_FRONT_COVER_OPEN} << QList<int>{ERROR_TONER_LOW}
            << zh("设备内卡纸") << zh("设备内卡纸：请拉出纸张\n前盖已打开：关闭前盖板\n碳粉不足：请更换碳粉盒");
        // A warning while printing is appended in parentheses without a space. The English faults
        // line separates description and remedy with ": ".
        QTest::newRow("English remedies")
            << enL << false << 8 << QList<int>() << QList<int>{ERROR_TONER_LOW} << "Printing(Toner low)"
            << "Toner low: Replace the toner cartridge";
        // A warning does not change the ready state. A fault whose remedy is empty is shown as its
        // description alone, with no separator.
        QTest::newRow("a condition without remedy")
            << zhL << false << 3 << QList<int>() << QList<int>{ERROR_WILL_EXCEED_DESIGN_LIFE} << zh("就绪")
            << zh("本机将要超过设计寿命！");
        // The paused mark follows an error text as it follows a status text.
        QTest::newRow("jam on a paused queue") << zhL << true << 3 << QList<int>{ERROR_PAPER_JAM_INSIDE} << QList<int>()
                                               << zh("设备内卡纸（队列已暂停）") << zh("设备内卡纸：请拉出纸张");
    }
    void rowTextsOfAPrinter()
    {
        QFETCH(int, language);
        QFETCH(bool, paused);
        QFETCH(int, status);
        QFETCH(QList<int>, errors);
        QFETCH(QList<int>, warnings);
        QFETCH(QString, state);
        QFETCH(QString, faults);
        stPrinterState s;
        s.enCurrentStatus = status;
        for (int e : errors)
            s.listError.append(static_cast<enErrorStatus>(e));
        for (int w : warnings)
            s.listWarning.append(static_cast<enErrorStatus>(w));
        QCOMPARE(PrinterRowTexts::StateText(s, language, paused), state);
        QCOMPARE(PrinterRowTexts::FaultsText(s, language), faults);
        // `Faults` holds every error and every warning, so its size is their sum: 3 in the "every
        // fault with its remedy" row.
        QCOMPARE(PrinterRowTexts::Faults(s).size(), errors.size() + warnings.size());
    }

    void connectionAndTonerTexts_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("connection");
        QTest::addColumn<QString>("model");
        QTest::addColumn<quint64>("toner");
        QTest::addColumn<QString>("connectionText");
        QTest::addColumn<QString>("tonerText");
        // Connection 2 shows the network text with the port in parentheses, and 1 shows plain
        // "USB". A standard-family toner value is in hundredths of a per cent, so 5000 gives
        // "50.00%" and 1234 gives "12.34%".
        QTest::newRow("network, hundredths") << int(LANGUAGE_CHINESE) << 2 << "Varnik KL2200" << quint64(5000)
                                             << QString::fromUtf8("网络(10.0.0.9)") << "50.00%";
        QTest::newRow("network, English") << int(LANGUAGE_ENGLISH) << 2 << "Varnik KL2200" << quint64(1234)
                                          << "Network(10.0.0.9)" << "12.34%";
        // The KZ model's toner value is already a per cent, so 50 gives "50.00%". The model text
        // alone picks the unit.
        QTest::newRow("USB, KZ per cent") << int(LANGUAGE_CHINESE) << 1 << "Varnik KL3310" << quint64(50) << "USB"
                                          << "50.00%";
    }
    void connectionAndTonerTexts()
    {
        QFETCH(int, language);
        QFETCH(int, connection);
        QFETCH(QString, model);
        QFETCH(quint64, toner);
        QFETCH(QString, connectionText);
        QFETCH(QString, tonerText);
        stPrinterManager p;
        // The info is reset first so that every field the test does not set has the known reset
        // value.
        InitToolPrinterInfo(p.stInfo);
        p.stInfo.strPrinterName = QStringLiteral("Q");
        p.stInfo.enType = model;
        p.stInfo.iConnectType = static_cast<ConnectionType>(connection);
        p.stInfo.strPort = QStringLiteral("10.0.0.9");
        p.stState.dwRemainingToner = toner;
        // `ConnectionText` needs only the info. `TonerText` takes the whole entry because the unit
        // comes from the info's model and the amount from the state.
        QCOMPARE(PrinterRowTexts::ConnectionText(p.stInfo, language), connectionText);
        QCOMPARE(PrinterRowTexts::TonerText(p), tonerText);
    }

    // The status file of a printer decodes with its family's layout; a file that does not
    // decode leaves the state as it was.
    void statusFileDecodesIntoTheRowsState()
    {
        // TestRoot provides a temporary installation root, and ToolFiles writes the status files
        // below it.
        TestRoot root;
        QVERIFY(root.isValid());
        stPrinterInfo info;
        InitToolPrinterInfo(info);
        info.strPrinterName = QStringLiteral("Desk");
        info.enType = QStringLiteral("Varnik KL3310");
        stPrinterState state;
        // No status file exists yet, so the read fails and the state stays default.
        QVERIFY(!StatusFileDecoding::ReadStatusFile(info, &state));
        // `kzStatus` builds the bytes in the KZ layout from key=value lines. The asserts below
        // show that error 0x11B0 decodes to the inside paper jam.
        const QByteArray good = ToolFiles::kzStatus("state=ready\nerrors=0x11B0\ntoner=40");
        ToolFiles::writeStatusFile(info.strPrinterName, good);
        QVERIFY(StatusFileDecoding::ReadStatusFile(info, &state));
        QCOMPARE(state.listError, QList<enErrorStatus>{ERROR_PAPER_JAM_INSIDE});
        QCOMPARE(state.dwRemainingToner, quint64(40));
        // An item that runs past the end of the file.
        ToolFiles::writeStatusFile(info.strPrinterName, good.left(good.size() - 2));
        QVERIFY(!StatusFileDecoding::ReadStatusFile(info, &state));
        // The failed read leaves the toner from the earlier good read, so a bad file never
        // half-updates the state.
        QCOMPARE(state.dwRemainingToner, quint64(40));
    }
};

// A core application is enough here, because no widget is created.
QTEST_GUILESS_MAIN(TestToolUnits)
#include "tst_ToolUnits.moc"
