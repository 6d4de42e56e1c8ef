// printer-tool's status reader against status files in a temporary installation root.
#include "ToolListEntry.h"
#include "SharedPrinterList.h"
#include "TestRoot.h"
#include "ToolFiles.h"
#include "ListFileReader.h"
#include "StatusFileReader.h"
#include "VarnikPaths.h"

#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>
#include <mutex>

// Registers the error list with Qt's meta-type system, so the QTest data columns and QFETCH below
// can carry QList<enErrorStatus> values.
Q_DECLARE_METATYPE(QList<enErrorStatus>)

class TestToolStatusReader : public QObject
{
    Q_OBJECT

private:
    // Created again in init for every test function and released in cleanup, so each test works in
    // its own temporary root and cfg directory.
    std::unique_ptr<TestRoot> m_root;
    // The list that the reader under test reads and updates; every access in this class takes its
    // mutex, because in quitRequestEndsTheLoopWhileItSleeps the reader runs on another thread.
    SharedPrinterList m_shared;

    // Starts from InitToolPrinterInfo's defaults and overrides only name, model, connection type,
    // port and URI; the same conversion builds the argument for GetPrinterStatusFile, so the
    // reader sees the printer the list was made from.
    static stPrinterInfo toInfo(const ListedPrinter& p)
    {
        stPrinterInfo info;
        InitToolPrinterInfo(info);
        info.strPrinterName = p.name;
        info.enType = p.model;
        info.iConnectType = static_cast<ConnectionType>(p.connectType);
        info.strPort = p.port;
        info.strURI = p.uri;
        return info;
    }
    // Replaces the whole shared list under the mutex with what ListFileReader::GetInitPrinterList
    // makes of the printers; the tests rely on a row starting off-line with no failures counted
    // before any pass.
    void setPrinters(const QList<ListedPrinter>& printers)
    {
        QList<stPrinterInfo> infos;
        for (const ListedPrinter& p : printers)
            infos.append(toInfo(p));
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        m_shared.list = ListFileReader::GetInitPrinterList(infos);
    }
    // Returns a copy of the row's state taken under the lock, so later checks are not racing the
    // reader; the row must exist in the list.
    stPrinterState stateOf(int row)
    {
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        return m_shared.list.at(row).stState;
    }
    // A network printer named Office; the default model gives the standard status file, while
    // passing a KL3310 model gives the KZ file (see familyFollowsModelTextThenQueueName).
    static ListedPrinter office(const QString& model = QStringLiteral("Varnik KL2200"))
    {
        return ToolFiles::network(QStringLiteral("Office"), model, QStringLiteral("127.0.0.51"));
    }

private slots:
    // Runs before each test function: a fresh root, then an empty list, so no row from an earlier
    // test reaches a new reader.
    void init()
    {
        m_root = std::make_unique<TestRoot>();
        QVERIFY(m_root->isValid());
        // "cancel" must never reach a scheduler outside the test.
        qputenv("CUPS_SERVER", (m_root->root() + QStringLiteral("no-cupsd.sock")).toLocal8Bit());
        // Cleared without the lock: each test's readers are locals that are already gone when the
        // next init runs.
        m_shared.list.clear();
    }
    void cleanup() { m_root.reset(); }

    // The first pass decodes state, toner 4321, serial AB12 and warning 0x110D (as
    // ERROR_TONER_LOW) and signals once; two more passes over the same bytes must emit nothing.
    void firstPassDecodesThenUnchangedFileIsQuiet()
    {
        setPrinters({office()});
        ToolFiles::writeStatusFile(QStringLiteral("Office"),
                                   ToolFiles::standardStatus("state=printing\nwarnings=0x110D\ntoner=4321\nserial=AB12"));
        StatusFileReader reader;
        reader.Init(0, &m_shared);
        // The spy is attached before the first pass so that the signal from the first decode is
        // counted.
        QSignalSpy spy(&reader, &StatusFileReader::SgnUpdatePrinterStatus);
        reader.RunPass();
        QCOMPARE(spy.count(), 1);
        // The signal's first argument is the row index, 0 here because Init was given row 0.
        QCOMPARE(spy.at(0).at(0).toInt(), 0);
        stPrinterState s = stateOf(0);
        QCOMPARE(s.enCurrentStatus, int(PRINTER_STATUS_PRINTING));
        QCOMPARE(s.dwRemainingToner, quint64(4321));
        QCOMPARE(s.listWarning, QList<enErrorStatus>{ERROR_TONER_LOW});
        QCOMPARE(s.strPrinterSerialNumber, QStringLiteral("AB12"));
        QCOMPARE(s.iFailCount, 0);

        reader.RunPass();
        reader.RunPass();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(reader.GetPrinterStatusFile(toInfo(office()), false), 1);
    }

    // Every row starts from "state=ready, toner=5000" read once; a new state, toner value or error
    // must signal, while identical bytes or a new serial alone must not.
    void rewrittenFileSignalsOnlyOnVisibleChange_data()
    {
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("signalled");
        QTest::addColumn<QList<enErrorStatus>>("errors");
        QTest::newRow("identical bytes") << QByteArray("state=ready\ntoner=5000") << false << QList<enErrorStatus>();
        QTest::newRow("only the serial") << QByteArray("state=ready\ntoner=5000\nserial=OTHER") << false
                                         << QList<enErrorStatus>();
        QTest::newRow("toner") << QByteArray("state=ready\ntoner=4999") << true << QList<enErrorStatus>();
        QTest::newRow("jam") << QByteArray("state=ready\ntoner=5000\nerrors=0x11B0") << true
                             << QList<enErrorStatus>{ERROR_PAPER_JAM_INSIDE};
        QTest::newRow("state") << QByteArray("state=busy\ntoner=5000") << true << QList<enErrorStatus>();
    }
    void rewrittenFileSignalsOnlyOnVisibleChange()
    {
        QFETCH(QByteArray, second);
        QFETCH(bool, signalled);
        QFETCH(QList<enErrorStatus>, errors);
        setPrinters({office()});
        ToolFiles::writeStatusFile(QStringLiteral("Office"), ToolFiles::standardStatus("state=ready\ntoner=5000"));
        StatusFileReader reader;
        reader.Init(0, &m_shared);
        reader.RunPass();
        // Created after the first pass, so it counts only the reaction to the rewrite.
        QSignalSpy spy(&reader, &StatusFileReader::SgnUpdatePrinterStatus);
        ToolFiles::writeStatusFile(QStringLiteral("Office"), ToolFiles::standardStatus(second));
        reader.RunPass();
        QCOMPARE(spy.count(), signalled ? 1 : 0);
        // The error list is checked even when no signal is expected; only the jam row carries
        // 0x11B0, decoded as ERROR_PAPER_JAM_INSIDE.
        QCOMPARE(stateOf(0).listError, errors);
    }

    // Every family and every way of waking the reader: only the timed passes count
    // towards off-line, and the eleventh of them turns the row off-line.
    void missingFileTurnsOfflineOnTheEleventhTimedPass_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("faulty");  // the file before it goes: ready, with an error and a warning
        QTest::addColumn<QByteArray>("back");    // the file that comes back: ready, no fault
        QTest::addColumn<int>("wokenPasses");    // passes woken by a change in cfg/ before each timed one
        // The faulty file holds both an error and a warning, so the test can see that going
        // off-line empties both lists.
        const QByteArray faulty("state=ready\nerrors=0x1106\nwarnings=0x110D\ntoner=7000");
        const QByteArray back("state=ready\ntoner=7000");
        QTest::newRow("standard file") << QStringLiteral("Varnik KL2200") << ToolFiles::standardStatus(faulty)
                                       << ToolFiles::standardStatus(back) << 0;
        QTest::newRow("KZ file") << QStringLiteral("Varnik KL3310") << ToolFiles::kzStatus(faulty)
                                 << ToolFiles::kzStatus(back) << 0;
        QTest::newRow("woken passes between the timed ones")
            << QStringLiteral("Varnik KL2200") << ToolFiles::standardStatus(faulty) << ToolFiles::standardStatus(back)
            << 3;
    }
    void missingFileTurnsOfflineOnTheEleventhTimedPass()
    {
        QFETCH(QString, model);
        QFETCH(QByteArray, faulty);
        QFETCH(QByteArray, back);
        QFETCH(int, wokenPasses);
        setPrinters({office(model)});
        const QString path = ToolFiles::writeStatusFile(QStringLiteral("Office"), faulty);
        StatusFileReader reader;
        reader.Init(0, &m_shared);
        // Reading the faulty file first gives the row a ready state with an error, which the
        // missing file must then keep until the limit is passed.
        reader.RunPass();
        QCOMPARE(stateOf(0).enCurrentStatus, int(PRINTER_STATUS_READY));
        QVERIFY(!stateOf(0).listError.isEmpty());
        QVERIFY(QFile::remove(path));

        QSignalSpy spy(&reader, &StatusFileReader::SgnUpdatePrinterStatus);
        // For example, with wokenPasses 3 each round runs three untimed passes and one timed pass,
        // and after round 2 the count must be 2 although eight passes have run.
        for (int pass = 1; pass <= StatusFileReader::kMaxFailCount; ++pass) {
            for (int woken = 0; woken < wokenPasses; ++woken)
                reader.RunPass(false);
            reader.RunPass(true);
            const stPrinterState s = stateOf(0);
            QVERIFY2(s.iFailCount == pass && s.enCurrentStatus == PRINTER_STATUS_READY,
                     qPrintable(QStringLiteral("after timed pass %1: %2 failures counted, state %3")
                                    .arg(pass)
                                    .arg(s.iFailCount)
                                    .arg(s.enCurrentStatus)));
        }
        QCOMPARE(spy.count(), 0);

        // The first timed pass past kMaxFailCount turns the row off-line, empties errors and
        // warnings, zeroes the error count, resets the failure count to 0 and signals once.
        reader.RunPass(true);
        const stPrinterState s = stateOf(0);
        QCOMPARE(s.enCurrentStatus, int(PRINTER_STATUS_OFFLINE));
        QVERIFY(s.listError.isEmpty());
        QVERIFY(s.listWarning.isEmpty());
        QCOMPARE(s.iNumberOfError, 0);
        QCOMPARE(s.iFailCount, 0);
        QCOMPARE(spy.count(), 1);

        // Back again: the off-line printer's file is read at once.
        ToolFiles::writeStatusFile(QStringLiteral("Office"), back);
        // A single pass is enough to pick the file up again, with a second signal for the change
        // back to ready.
        reader.RunPass();
        QCOMPARE(stateOf(0).enCurrentStatus, int(PRINTER_STATUS_READY));
        QVERIFY(stateOf(0).listError.isEmpty());
        QCOMPARE(spy.count(), 2);
    }

    // The file is padded with 5000 bytes of 0xEE after its readable part; the reader must decode
    // only from its first kFileBufferSize bytes.
    void longFileIsDecodedFromItsFirst2048Bytes()
    {
        setPrinters({office()});
        QByteArray bytes = ToolFiles::standardStatus("state=copying\ntoner=2500");
        // Keeps the whole readable part inside the buffer, so the cut at kFileBufferSize falls
        // inside the padding.
        QVERIFY(bytes.size() < StatusFileReader::kFileBufferSize);
        bytes += QByteArray(5000, '\xEE');
        ToolFiles::writeStatusFile(QStringLiteral("Office"), bytes);
        StatusFileReader reader;
        reader.Init(0, &m_shared);
        reader.RunPass();
        QCOMPARE(stateOf(0).enCurrentStatus, int(PRINTER_STATUS_COPYING));
        QCOMPARE(stateOf(0).dwRemainingToner, quint64(2500));
    }

    // Rows show the order: the model text decides first, and a KZ-looking queue name counts only
    // when the model text is empty or "-1"; for example, "KL3310-floor2" with model KL2200 still
    // gets a standard file.
    void familyFollowsModelTextThenQueueName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("kzFile");
        QTest::addColumn<int>("state");
        QTest::addColumn<quint64>("toner");
        // KZ files carry per cent (60), standard ones hundredths (6000).
        QTest::newRow("KZ model, plain queue name") << "Office" << "Varnik KL3310" << true << 8 << quint64(60);
        QTest::newRow("KZ model 4410") << "Desk" << "Varnik KL4410 Pro" << true << 8 << quint64(60);
        QTest::newRow("standard model, KZ-looking queue name")
            << "KL3310-floor2" << "Varnik KL2200" << false << 8 << quint64(6000);
        QTest::newRow("no model text, KZ queue name") << "KL3310-floor2" << "" << true << 8 << quint64(60);
        QTest::newRow("reset model text, KZ queue name") << "KL4410-Pro hall" << "-1" << true << 8 << quint64(60);
        QTest::newRow("no model text, plain queue name") << "Hall" << "-1" << false << 8 << quint64(6000);
    }
    void familyFollowsModelTextThenQueueName()
    {
        QFETCH(QString, name);
        QFETCH(QString, model);
        QFETCH(bool, kzFile);
        QFETCH(int, state);
        QFETCH(quint64, toner);
        setPrinters({ToolFiles::network(name, model, QStringLiteral("127.0.0.52"))});
        ToolFiles::writeStatusFile(name, kzFile ? ToolFiles::kzStatus("state=printing\ntoner=60")
                                                : ToolFiles::standardStatus("state=printing\ntoner=6000"));
        StatusFileReader reader;
        reader.Init(0, &m_shared);
        reader.RunPass();
        const stPrinterState s = stateOf(0);
        QCOMPARE(s.enCurrentStatus, state);
        QCOMPARE(s.dwRemainingToner, toner);
        QCOMPARE(s.iFailCount, 0);
        // For KZ files the row is expected to report one error and no vendor name, even though the
        // file has no errors line.
        if (kzFile) {
            QCOMPARE(s.iNumberOfError, 1);
            QVERIFY(s.strVenderName.isEmpty());
        }
    }

    // A KZ file's errors line is decoded into the same error list as a standard one: 0x11B0
    // becomes ERROR_PAPER_JAM_INSIDE.
    void kzErrorsReachTheState()
    {
        setPrinters({office(QStringLiteral("Varnik KL3310"))});
        ToolFiles::writeStatusFile(QStringLiteral("Office"), ToolFiles::kzStatus("state=ready\nerrors=0x11B0\ntoner=40"));
        StatusFileReader reader;
        reader.Init(0, &m_shared);
        reader.RunPass();
        QCOMPARE(stateOf(0).listError, QList<enErrorStatus>{ERROR_PAPER_JAM_INSIDE});
    }

    // "planted" is where the file would land if the name were joined to cfg/ as it stands; for
    // example, "../outside" plus ".dat" under cfg/ gives outside.dat in the root.
    void namesWithPathSeparatorsReadNothingOutsideCfg_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("planted");  // relative to the root
        QTest::newRow("parent directory") << "../outside" << "outside.dat";
        QTest::newRow("sub directory") << "sub/inner" << "cfg/sub/inner.dat";
        QTest::newRow("absolute") << "/etc/passwd" << "cfg//etc/passwd.dat";
    }
    // The planted file must not be read: no signal, the row stays off-line, and the pass counts
    // one failure, as for a missing file.
    void namesWithPathSeparatorsReadNothingOutsideCfg()
    {
        QFETCH(QString, name);
        QFETCH(QString, planted);
        setPrinters({ToolFiles::network(name, QStringLiteral("Varnik KL2200"), QStringLiteral("127.0.0.53"))});
        ToolFiles::writeStatusFileAt(m_root->root() + planted, ToolFiles::standardStatus("state=ready\ntoner=5000"));
        StatusFileReader reader;
        reader.Init(0, &m_shared);
        QSignalSpy spy(&reader, &StatusFileReader::SgnUpdatePrinterStatus);
        reader.RunPass();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(stateOf(0).enCurrentStatus, int(PRINTER_STATUS_OFFLINE));
        QCOMPARE(stateOf(0).iFailCount, 1);
    }

    // A directory named Office.dat sits where the status file belongs; the pass must count it as
    // one failure instead of reading it.
    void statusFileThatIsNoRegularFileIsNotOpened()
    {
        setPrinters({office()});
        QVERIFY(QDir().mkpath(m_root->cfgDir() + QStringLiteral("Office.dat")));
        StatusFileReader reader;
        reader.Init(0, &m_shared);
        reader.RunPass();
        QCOMPARE(stateOf(0).iFailCount, 1);
    }

    // Init is given row 1 while the list has only row 0: the pass must not signal, and row 0 keeps
    // its starting off-line state and zero failures.
    void readerOutsideTheListTouchesNothing()
    {
        setPrinters({office()});
        ToolFiles::writeStatusFile(QStringLiteral("Office"), ToolFiles::standardStatus("state=ready"));
        StatusFileReader reader;
        reader.Init(1, &m_shared);
        QSignalSpy spy(&reader, &StatusFileReader::SgnUpdatePrinterStatus);
        reader.RunPass();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(stateOf(0).enCurrentStatus, int(PRINTER_STATUS_OFFLINE));
        QCOMPARE(stateOf(0).iFailCount, 0);
    }

    // SlotThreadQuit is called from the test thread while the reader's loop sleeps on its own
    // thread; the loop must end so that the thread stops within the one-second wait.
    void quitRequestEndsTheLoopWhileItSleeps()
    {
        setPrinters({office()});
        ToolFiles::writeStatusFile(QStringLiteral("Office"), ToolFiles::standardStatus("state=ready"));
        QThread thread;
        auto* reader = new StatusFileReader;
        reader->Init(0, &m_shared);
        // Moved before the thread starts and before any queued call, so SlotTaskStart runs on the
        // worker thread.
        reader->moveToThread(&thread);
        QSignalSpy spy(reader, &StatusFileReader::SgnUpdatePrinterStatus);
        thread.start();
        QMetaObject::invokeMethod(reader, "SlotTaskStart", Qt::QueuedConnection);
        QMetaObject::invokeMethod(reader, "SlotTaskStart", Qt::QueuedConnection);  // ignored
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        reader->SlotThreadQuit();
        thread.quit();
        QVERIFY(thread.wait(1000));
        // Deleted only after the thread has finished, because the reader has no parent and lives
        // on that thread.
        delete reader;
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestToolStatusReader)
#include "tst_ToolStatusReader.moc"
