// The small pieces of printer-tool: the -hide option, the family rule and the text tables.
#include "StartOptions.h"
#include "ToolListEntry.h"
#include "ToolTexts.h"

#include <QtTest>

#include <vector>

class TestToolUnits : public QObject
{
    Q_OBJECT

private slots:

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
        std::vector<QByteArray> storage{QByteArray("printer-tool")};
        for (const QString& a : args)
            storage.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        QCOMPARE(CheckIsHide(static_cast<int>(storage.size()), argv.data()), hide);
    }

    void familyRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("kz");
        QTest::newRow("KZ model") << "Office" << "Varnik KL3310" << true;
        QTest::newRow("other model beats queue name") << "KL3310 hall" << "Varnik KL2200" << false;
        QTest::newRow("empty model, queue name") << "KL4410-Pro" << "" << true;
        QTest::newRow("reset model, queue name") << "x KL4410 Pro y" << "-1" << true;
        QTest::newRow("reset model, plain name") << "Office" << "-1" << false;
        QTest::newRow("case-sensitive") << "kl3310" << "" << false;
    }
    void familyRule()
    {
        QFETCH(QString, name);
        QFETCH(QString, model);
        QFETCH(bool, kz);
        stPrinterInfo info;
        InitToolPrinterInfo(info);
        QCOMPARE(info.enType, QStringLiteral("-1"));
        info.strPrinterName = name;
        info.enType = model;
        QCOMPARE(FileContract::IsKZFamily(info), kz);
    }

    void toolResetMarksTheModelUnread()
    {
        stPrinterInfo info{QStringLiteral("Q"), QStringLiteral("Varnik KL3310"), ConnectionType::Network, QStringLiteral("h"), QStringLiteral("socket://h")};
        InitToolPrinterInfo(info);
        QVERIFY(info.strPrinterName.isEmpty() && info.strPort.isEmpty() && info.strURI.isEmpty());
        QCOMPARE(info.iConnectType, ConnectionType::Unknown);
        QCOMPARE(info.enType, QStringLiteral("-1"));
    }

    void textTablesAreCompleteInBothLanguages()
    {
        for (int row = 0; row < PRINTER_STATUS_COUNT; ++row)
            for (int lang = 0; lang < LANGUAGE_COUNT; ++lang)
                QCOMPARE(c_strStatusLanguageText[row][lang].isEmpty(), row == PRINTER_STATUS_KZ_NO_TEXT);
        for (int row = 0; row < ERROR_STATUS_COUNT; ++row) {
            QVERIFY(!c_strErrorDescText[row][LANGUAGE_ENGLISH].isEmpty());
            QVERIFY(!c_strErrorDescText[row][LANGUAGE_CHINESE].isEmpty());
            const bool noRemedy = row == ERROR_UNKNOWN || row == ERROR_WILL_EXCEED_DESIGN_LIFE;
            QCOMPARE(c_strErrorSolutionText[row][LANGUAGE_CHINESE].isEmpty(), noRemedy);
        }
        QCOMPARE(StatusLanguageText(PRINTER_STATUS_OFFLINE, LANGUAGE_CHINESE), QString::fromUtf8("脱机"));
        QCOMPARE(ErrorDescText(ERROR_UNKNOWN, LANGUAGE_CHINESE), QString::fromUtf8("错误状态未知"));
        QCOMPARE(ErrorDescText(ERROR_SYSTEM_1302, LANGUAGE_CHINESE), QString::fromUtf8("系统错误 1302"));
        QCOMPARE(ErrorDescText(ERROR_SYSTEM_1303, LANGUAGE_ENGLISH), QStringLiteral("24Vmos breakdown"));
        QCOMPARE(ErrorDescText(ERROR_PRINTER_BREAKDOWN_2, 1), ErrorDescText(ERROR_PRINTER_BREAKDOWN, 1));
        // Out of the tables: empty, never a read past them.
        QVERIFY(StatusLanguageText(PRINTER_STATUS_COUNT, 1).isEmpty());
        QVERIFY(ErrorDescText(-1, 1).isEmpty());
        QVERIFY(ErrorSolutionText(3, 2).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestToolUnits)
#include "tst_ToolUnits.moc"
