// printer-tool's list worker against list files in a temporary installation root.
#include "SharedPrinterList.h"
#include "TestRoot.h"
#include "ToolFiles.h"
#include "ListFileReader.h"
#include "VarnikPaths.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>
#include <mutex>

// Tests a reader that parses printer list files from a temporary installation root into a shared
// printer list guarded by a mutex, emitting SgnUpdatePrinterList when it rebuilds that list. For
// each test, init creates a fresh root and a fresh reader bound to the shared list, and cleanup
// destroys them in the opposite order. Most tests write a list file, call RunPass, and then check
// three things: its return value, how often the signal fired, and a copy of the shared list taken
// under the lock. The last test instead runs the reader's loop on its own thread and stops it
// while it sleeps.
class TestToolListWorker : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so init can make a new temporary root for every test and cleanup can remove
    // it.
    std::unique_ptr<TestRoot> m_root;
    // This member outlives the individual tests, so init has to empty its list.
    SharedPrinterList m_shared;
    std::unique_ptr<ListFileReader> m_worker;

    QList<ListedPrinter> twoPrinters() const
    {
        return {ToolFiles::network(QStringLiteral("Office"), QStringLiteral("Varnik KL3310"), QStringLiteral("127.0.0.41")),
                ToolFiles::usb(QStringLiteral("Desk"), QStringLiteral("Varnik KL4410 Pro"), QStringLiteral("SN1"))};
    }
    // Copies the list while holding the mutex so that checks never read it while a worker thread
    // is writing it.
    QList<stPrinterManager> sharedCopy()
    {
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        return m_shared.list;
    }
    // Sets Ready, a state a rebuild never produces, so a later pass shows whether the entry was
    // rebuilt (back to Off-line) or kept. The row must already exist.
    void markDecoded(int row)
    {
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        m_shared.list[row].stState.enCurrentStatus = PRINTER_STATUS_READY;
    }

private slots:

    void init()
    {
        m_root = std::make_unique<TestRoot>();
        QVERIFY(m_root->isValid());
        m_shared.list.clear();
        m_worker = std::make_unique<ListFileReader>();
        // The reader must be bound to the shared list before any RunPass or SlotTaskStart.
        m_worker->Init(&m_shared);
    }
    void cleanup()
    {
        // The reader goes first, while the root and its files still exist.
        m_worker.reset();
        m_root.reset();
    }

    void readsEveryKeyOfEveryListedPrinter()
    {
        ToolFiles::writePrinterList(twoPrinters());
        QSignalSpy spy(m_worker.get(), &ListFileReader::SgnUpdatePrinterList);
        // The first pass over a new file counts as a change: it returns true and emits the signal
        // once.
        QVERIFY(m_worker->RunPass());
        QCOMPARE(spy.count(), 1);
        const QList<stPrinterManager> list = sharedCopy();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].stInfo.strPrinterName, QStringLiteral("Office"));
        QCOMPARE(list[0].stInfo.enType, QStringLiteral("Varnik KL3310"));
        QCOMPARE(list[0].stInfo.iConnectType, ConnectionType::Network);
        QCOMPARE(list[0].stInfo.strPort, QStringLiteral("127.0.0.41"));
        // The USB URI and port are checked exactly as the test helper writes them.
        QCOMPARE(list[1].stInfo.strURI, QStringLiteral("usb://Varnik/KL3310?serial=SN1"));
        QCOMPARE(list[1].stInfo.strPort, QStringLiteral("Varnik/KL3310?serial=SN1"));
        // Freshly built entries start Off-line.
        QCOMPARE(list[1].stState.enCurrentStatus, int(PRINTER_STATUS_OFFLINE));

        // The same file again: nothing happens, however often.
        QVERIFY(!m_worker->RunPass());
        // Repeated passes over an unchanged file return false and emit nothing.
        QVERIFY(!m_worker->RunPass());
        QCOMPARE(spy.count(), 1);
    }

    // Only a change in name or port, compared case-sensitively ("Office" to "office" counts),
    // triggers a rebuild. Changes to model, connection type or URI alone do not.
    void rebuildsOnlyWhenNamesOrPortsChange_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("rebuilt");
        QTest::newRow("model") << "model" << "Varnik KL4410 Pro" << false;
        QTest::newRow("connect type") << "connect" << "1" << false;
        QTest::newRow("uri") << "uri" << "socket://127.0.0.41:9101" << false;
        QTest::newRow("name") << "name" << "Office 2" << true;
        QTest::newRow("name case") << "name" << "office" << true;
        QTest::newRow("port") << "port" << "127.0.0.42" << true;
    }
    void rebuildsOnlyWhenNamesOrPortsChange()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, rebuilt);
        QList<ListedPrinter> printers = twoPrinters();
        ToolFiles::writePrinterList(printers);
        QVERIFY(m_worker->RunPass());
        // Without this, a rebuilt entry and a kept entry would both read Off-line and could not be
        // told apart.
        markDecoded(0);

        ListedPrinter& p = printers[0];
        if (field == "model") p.model = value;
        if (field == "connect") p.connectType = value.toInt();
        if (field == "uri") p.uri = value;
        if (field == "name") p.name = value;
        if (field == "port") p.port = value;
        ToolFiles::writePrinterList(printers);

        // The spy is created after the first pass, so it counts only the second one.
        QSignalSpy spy(m_worker.get(), &ListFileReader::SgnUpdatePrinterList);
        QCOMPARE(m_worker->RunPass(), rebuilt);
        QCOMPARE(spy.count(), rebuilt ? 1 : 0);
        const QList<stPrinterManager> list = sharedCopy();
        // A rebuild starts every entry again from Off-line; otherwise the old entry stays
        // as it was, old model and connection included.
        QCOMPARE(list[0].stState.enCurrentStatus, int(rebuilt ? PRINTER_STATUS_OFFLINE : PRINTER_STATUS_READY));
        // When nothing is rebuilt, the stale model from the first file stays in the shared list.
        if (!rebuilt)
            QCOMPARE(list[0].stInfo.enType, QStringLiteral("Varnik KL3310"));
    }

    // The same two printers in reverse order still rebuild the list, so Desk ends up first.
    void swappedOrderIsAChange()
    {
        QList<ListedPrinter> printers = twoPrinters();
        ToolFiles::writePrinterList(printers);
        QVERIFY(m_worker->RunPass());
        printers.swapItemsAt(0, 1);
        ToolFiles::writePrinterList(printers);
        QSignalSpy spy(m_worker.get(), &ListFileReader::SgnUpdatePrinterList);
        QVERIFY(m_worker->RunPass());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(sharedCopy().at(0).stInfo.strPrinterName, QStringLiteral("Desk"));
    }

    void deletedOrEmptyListEmptiesOnce_data()
    {
        // Count 0, a missing [Main] Count and a negative Count are all read as an empty list, even
        // when printer groups follow.
        QTest::addColumn<QByteArray>("replacement");  // empty: the file is deleted
        QTest::newRow("deleted") << QByteArray();
        QTest::newRow("count 0") << QByteArray("[Main]\nCount=0\n[printer_0]\nName=Office\n");
        QTest::newRow("count missing") << QByteArray("[printer_0]\nName=Office\n");
        QTest::newRow("count negative") << QByteArray("[Main]\nCount=-5\n");
    }
    void deletedOrEmptyListEmptiesOnce()
    {
        QFETCH(QByteArray, replacement);
        ToolFiles::writePrinterList(twoPrinters());
        QVERIFY(m_worker->RunPass());
        if (replacement.isEmpty())
            ToolFiles::removePrinterList();
        else
            m_root->writeFile(QStringLiteral("cfg/printerlist.ini"), replacement);
        QSignalSpy spy(m_worker.get(), &ListFileReader::SgnUpdatePrinterList);
        QVERIFY(m_worker->RunPass());
        QVERIFY(sharedCopy().isEmpty());
        // Emptying counts as one change; the next pass on the still-empty list reports none.
        QVERIFY(!m_worker->RunPass());
        QCOMPARE(spy.count(), 1);
    }

    void damagedListFilesAreReadSafely_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("expectedCount");
        // Count=3 with one group yields three entries, the third with an empty model. A huge Count
        // is capped at kMaxPrinters. Junk or a non-numeric Count yields none. An unterminated
        // quote still yields one entry.
        QTest::newRow("count beyond groups") << QByteArray("[Main]\nCount=3\n[printer_0]\nName=A\nPort=1\n") << 3;
        QTest::newRow("huge count") << QByteArray("[Main]\nCount=2147483647\n") << int(ListFileReader::kMaxPrinters);
        QTest::newRow("count not a number") << QByteArray("[Main]\nCount=many\n") << 0;
        QTest::newRow("binary junk") << QByteArray("\x00\xff[\x01=\n\n[[[]]=\"\\", 14) << 0;
        QTest::newRow("unterminated quote")
            << QByteArray("[Main]\nCount=1\n[printer_0]\nName=\"abc\nPort=\"\\\n") << 1;
    }
    void damagedListFilesAreReadSafely()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, expectedCount);
        m_root->writeFile(QStringLiteral("cfg/printerlist.ini"), content);
        // Reads the file directly, with no RunPass and no shared list involved.
        const QList<stPrinterInfo> read = m_worker->GetPrinterInfo(true);
        QCOMPARE(read.size(), expectedCount);
        // Even from damaged input, every connection type must fall in the range 0 to 2.
        for (const stPrinterInfo& info : read)
            QVERIFY2(static_cast<int>(info.iConnectType) >= 0 && static_cast<int>(info.iConnectType) <= 2,
                     qPrintable(QStringLiteral("%1: connection %2").arg(info.strPrinterName).arg(int(info.iConnectType))));
        if (expectedCount == 3)
            QCOMPARE(read.at(2).enType, QStringLiteral(""));
    }

    void hostileQueueNamesSurviveTheListFile()
    {
        // Quotes, shell characters, non-Latin text, '=', ',' and '\' must all round-trip unchanged
        // through the list file.
        const QString name = QString::fromUtf8("Büro \"A\"; rm -rf / `x` $(id) 打印机=1,2 \\ |&");
        ToolFiles::writePrinterList({ToolFiles::network(name, QStringLiteral("Varnik KL3310"), QStringLiteral("127.0.0.43"))});
        QVERIFY(m_worker->RunPass());
        QCOMPARE(sharedCopy().at(0).stInfo.strPrinterName, name);
    }

    void quitRequestEndsTheLoopWhileItSleeps()
    {
        ToolFiles::writePrinterList(twoPrinters());
        QThread thread;
        // Allocated raw so it can be deleted only after its thread has finished.
        auto* worker = new ListFileReader;
        worker->Init(&m_shared);
        worker->moveToThread(&thread);
        QSignalSpy spy(worker, &ListFileReader::SgnUpdatePrinterList);
        thread.start();
        // Queued so that SlotTaskStart runs on the worker thread rather than the test thread.
        QMetaObject::invokeMethod(worker, "SlotTaskStart", Qt::QueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);  // first pass done, now sleeping 3 s
        // Called from the test thread during the sleep. The thread must end within 1 s, which is
        // shorter than the 3 s sleep, so the quit request has to cut the sleep short.
        worker->SlotThreadQuit();
        thread.quit();
        QVERIFY(thread.wait(1000));
        // Safe to delete here only because the thread has stopped.
        delete worker;
    }
};

QTEST_GUILESS_MAIN(TestToolListWorker)
#include "tst_ToolListWorker.moc"
