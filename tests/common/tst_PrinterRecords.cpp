// Shared records: reset defaults, the status change test and the model tables.
#include "PrinterRecords.h"

#include <QtTest>

Q_DECLARE_METATYPE(stPrinterState)

namespace {

// A READY state with toner 5000, two errors in the order jam then cover, and one warning. Each
// statusChange row copies it afresh and alters only the fields named by the row.
stPrinterState Base()
{
    stPrinterState s;
    initStPrinterState(s);
    s.enCurrentStatus = PRINTER_STATUS_READY;
    s.dwRemainingToner = 5000;
    s.listError = {ERROR_PAPER_JAM_INSIDE, ERROR_FRONT_COVER_OPEN};
    s.listWarning = {ERROR_TONER_LOW};
    return s;
}

}  // namespace

class TestPrinterRecords : public QObject
{
    Q_OBJECT

private slots:
    // Every field is first made non-default so that initStPrinterState has something to clear; the
    // sums below check each counter with one comparison.
    void resetState()
    {
        stPrinterState s = Base();
        s.strFWVersion = QStringLiteral("x");
        s.iNumberOfError = 3;
        s.dwPrinterNumOfPrint = 9;
        s.iFailCount = 4;
        initStPrinterState(s);
        // The status field is compared as int, so the enum constant is cast to match its type.
        QCOMPARE(s.enCurrentStatus, int(PRINTER_STATUS_OFFLINE));
        QVERIFY(s.strFWVersion.isEmpty() && s.strPrinterSerialNumber.isEmpty() && s.strSupplySerialNumber.isEmpty());
        QVERIFY(s.listError.isEmpty() && s.listWarning.isEmpty());
        QCOMPARE(s.iNumberOfError + s.iNumberOfWarning + s.enSpplyType + s.iFailCount, 0);
        QCOMPARE(s.dwRemainingToner + s.dwWasteToner + s.dwOPCRotation + s.dwNumberOfPages + s.dwNumberOfPrint
                     + s.dwPrintDotsCount + s.dwPrinterNumOfPages + s.dwPrinterNumOfPrint,
                 std::uint64_t(0));
    }

    // The shared reset clears every field; printer-tool's "-1" model mark is its own
    // (tested with the tool's units).
    void resetInfo()
    {
        stPrinterInfo info{QStringLiteral("Q"), QStringLiteral("Varnik KL3310"), ConnectionType::Network, QStringLiteral("h"), QStringLiteral("socket://h")};
        // The fields given in the brace list must all come back empty or Unknown.
        initStPrinterInfo(info);
        QVERIFY(info.strPrinterName.isEmpty() && info.strPort.isEmpty() && info.strURI.isEmpty());
        QCOMPARE(info.iConnectType, ConnectionType::Unknown);
        QCOMPARE(info.enType, QString());
    }

    // Only the status, the remaining toner and the error and warning lists count as a change.
    // Serial number, firmware, waste toner and the other counters do not. The lists are compared
    // in order, so the same two errors swapped count as changed.
    void statusChange_data()
    {
        QTest::addColumn<stPrinterState>("other");
        QTest::addColumn<bool>("changed");
        stPrinterState s = Base();
        QTest::newRow("identical") << s << false;
        s = Base(); s.strPrinterSerialNumber = QStringLiteral("other");
        QTest::newRow("serial number") << s << false;
        s = Base(); s.strFWVersion = QStringLiteral("2.0");
        QTest::newRow("firmware") << s << false;
        s = Base(); s.dwWasteToner = 77; s.dwPrinterNumOfPrint = 1; s.iNumberOfError = 9; s.iFailCount = 3;
        QTest::newRow("other counters") << s << false;
        s = Base(); s.enCurrentStatus = PRINTER_STATUS_PRINTING;
        QTest::newRow("state") << s << true;
        s = Base(); s.dwRemainingToner = 4999;
        QTest::newRow("remaining toner") << s << true;
        s = Base(); s.listError = {ERROR_FRONT_COVER_OPEN, ERROR_PAPER_JAM_INSIDE};
        QTest::newRow("same errors, other order") << s << true;
        s = Base(); s.listError.removeLast();
        QTest::newRow("one error fewer") << s << true;
        s = Base(); s.listWarning.clear();
        QTest::newRow("warning gone") << s << true;
    }
    void statusChange()
    {
        QFETCH(stPrinterState, other);
        QFETCH(bool, changed);
        // Checking both argument orders requires the comparison to give the same answer either
        // way.
        QCOMPARE(checkStatusChange(Base(), other), changed);
        QCOMPARE(checkStatusChange(other, Base()), changed);
    }

    // A URI is found only when it matches a model's USB name exactly, with the same letter case
    // and the space escaped as %20, and it must include a "?" query part. On a miss, vid and pid
    // end as -1, the values they were set to before the call.
    void vidPid_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("vid");
        QTest::addColumn<int>("pid");
        // Both rows share the vendor id and differ only in the product id.
        QTest::newRow("row 0") << "usb://Varnik/KL4410%20Vaz?serial=SN1" << true << 0x300E << 0x30A1;
        QTest::newRow("row 1") << "usb://Varnik/KL3310?serial=SN2" << true << 0x300E << 0x30A2;
        QTest::newRow("no question mark") << "usb://Varnik/KL4410%20Vaz" << false << -1 << -1;
        QTest::newRow("other letter case") << "usb://Varnik/kl3310?serial=1" << false << -1 << -1;
        QTest::newRow("unescaped space") << "usb://Varnik/KL4410 Vaz?serial=1" << false << -1 << -1;
        QTest::newRow("empty") << "" << false << -1 << -1;
    }
    void vidPid()
    {
        QFETCH(QString, uri);
        QFETCH(bool, found);
        QFETCH(int, vid);
        QFETCH(int, pid);
        int v = -1;
        int p = -1;
        QCOMPARE(getPrinterVidPid(uri, v, p), found);
        QCOMPARE(v, vid);
        QCOMPARE(p, pid);
    }

    void freshEntriesAndOfflineReset()
    {
        stPrinterInfo a;
        a.strPrinterName = QStringLiteral("A");
        stPrinterInfo b;
        b.strPrinterName = QStringLiteral("B");
        // The returned list keeps the input order. Each entry starts OFFLINE, with no jobs and
        // bNeedStatus false.
        const QList<stPrinterManager> list = initPrinterManagerList({a, b});
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[1].stInfo.strPrinterName, QStringLiteral("B"));
        QCOMPARE(list[0].stState.enCurrentStatus, int(PRINTER_STATUS_OFFLINE));
        QVERIFY(list[0].listJob.isEmpty());
        QVERIFY(!list[0].bNeedStatus);

        // Going off-line clears what the user sees but keeps the last texts and counters.
        stPrinterState state;
        state.enCurrentStatus = PRINTER_STATUS_PRINTING;
        state.iNumberOfError = 2;
        state.iNumberOfWarning = 1;
        state.listError = {ERROR_PAPER_JAM_INSIDE, ERROR_FRONT_COVER_OPEN};
        state.listWarning = {ERROR_TONER_LOW};
        state.iFailCount = 6;
        state.strFWVersion = QStringLiteral("1.2");
        state.dwRemainingToner = 4200;
        // Status, error and warning counts, both lists and iFailCount are reset. The firmware text
        // "1.2" and the toner count 4200 survive.
        resetStateToOffline(state);
        QCOMPARE(state.enCurrentStatus, int(PRINTER_STATUS_OFFLINE));
        QCOMPARE(state.iNumberOfError, 0);
        QCOMPARE(state.iNumberOfWarning, 0);
        QVERIFY(state.listError.isEmpty());
        QVERIFY(state.listWarning.isEmpty());
        QCOMPARE(state.iFailCount, 0);
        QCOMPARE(state.strFWVersion, QStringLiteral("1.2"));
        QCOMPARE(state.dwRemainingToner, std::uint64_t(4200));
    }

    void modelTables()
    {
        // The table holds two models in this order. KZModelName holds three short spellings,
        // including a hyphenated one. Each full model name in the table must still be accepted by
        // isKZPrinterModel.
        QCOMPARE(c_stModelInfoList.size(), 2);
        QCOMPARE(c_stModelInfoList[0].strModelName, QStringLiteral("Varnik KL4410 Pro"));
        QCOMPARE(c_stModelInfoList[1].strModelName, QStringLiteral("Varnik KL3310"));
        QCOMPARE(KZModelName, (QStringList{"KL4410 Pro", "KL4410-Pro", "KL3310"}));
        for (const stModelInfo& model : c_stModelInfoList)
            QVERIFY2(isKZPrinterModel(model.strModelName), qPrintable(model.strModelName));
    }
};

QTEST_GUILESS_MAIN(TestPrinterRecords)
#include "tst_PrinterRecords.moc"
