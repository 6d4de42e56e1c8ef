// The management cycle over queue changes: list rebuild, worker creation per list
// position, status file cleanup and republishing of the printer list file.
#include "PrinterAddresses.h"
#include "CupsServer.h"
#include "TestRoot.h"
#include "ManagementCycle.h"
#include "StatusPoller.h"
#include "VarnikPaths.h"

#include <QFile>
#include <QSet>
#include <QSettings>
#include <QtTest>

#include <mutex>

namespace {

// Queue name and its printer's last address byte (in this test's group 3, where nothing listens).
using Queue = QPair<QString, int>;

void WriteQueues(const TestRoot& root, const QList<Queue>& queues, const QString& model = "Varnik KL3310")
{
    QByteArray conf;
    for (const Queue& q : queues) {
        conf += "<Printer " + q.first.toUtf8() + ">\nDeviceURI socket://" + PrinterAddresses::at(3, q.second).toUtf8()
                + ":9100\n</Printer>\n";
        QVERIFY(CupsServer::writePpd(root.cupsDir() + "ppd/" + q.first + ".ppd", model));
    }
    QFile file(root.cupsDir() + "printers.conf");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(conf);
}

QStringList Names(SharedPrinterList& shared)
{
    std::lock_guard<std::mutex> lock(shared.mutex);
    QStringList names;
    for (const stPrinterManager& entry : shared.list)
        names << entry.stInfo.strPrinterName;
    return names;
}

QString ListValue(const QString& key)
{
    QSettings settings(VarnikPaths::PrinterListFile(), QSettings::IniFormat);
    settings.setIniCodec("utf-8");
    return settings.value(key).toString();
}

}  // namespace

class TestManagementLoop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void queueChanges();
    void workersReusedAfterShrinkAndGrow();
};

void TestManagementLoop::initTestCase()
{
    // No cupsd: the workers' shared view of CUPS reaches nothing (never the machine's scheduler).
    qputenv("CUPS_SERVER", "/nonexistent/cups.sock");
}

void TestManagementLoop::queueChanges()
{
    TestRoot root;
    SharedPrinterList shared;
    ManagementCycle manager;
    manager.Init(&shared);

    // Start: two queues, two workers, foreign status files removed.
    root.writeFile("cfg/Gone.dat", "old");
    root.writeFile("cfg/A.dat", "kept");
    root.writeFile("cfg/notes.txt", "other files stay");
    WriteQueues(root, {{"A", 2}, {"B", 3}});
    manager.RunCycle();
    QCOMPARE(Names(shared), (QStringList{"A", "B"}));
    QCOMPARE(manager.StatusWorkerCount(), 2);
    QCOMPARE(manager.StatusWorkers()[1]->PrinterIndex(), 1);
    QVERIFY(!QFile::exists(root.cfgDir() + "Gone.dat"));
    QVERIFY(QFile::exists(root.cfgDir() + "A.dat"));
    QVERIFY(QFile::exists(root.cfgDir() + "notes.txt"));
    QCOMPARE(ListValue("Main/Count"), QStringLiteral("2"));
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        QVERIFY(shared.list[0].bNeedStatus && shared.list[1].bNeedStatus);
    }

    // Same queues: nothing rebuilt, list file not rewritten (unless deleted).
    QFile::remove(VarnikPaths::PrinterListFile());
    root.writeFile("cfg/printerlist.ini", "[Main]\nCount=9\n");
    root.writeFile("cfg/Stray.dat", "x");
    manager.RunCycle();
    QCOMPARE(ListValue("Main/Count"), QStringLiteral("9"));
    QVERIFY(QFile::exists(root.cfgDir() + "Stray.dat"));
    QFile::remove(VarnikPaths::PrinterListFile());
    manager.RunCycle();
    QCOMPARE(ListValue("Main/Count"), QStringLiteral("2"));

    // Only the model changes: the lists count as equal, the old model stays.
    WriteQueues(root, {{"A", 2}, {"B", 3}}, "Varnik KL4410 Pro");
    manager.RunCycle();
    QCOMPARE(ListValue("printer_0/Model"), QStringLiteral("Varnik KL3310"));

    // Reorder, rename and address change each rebuild the list with fresh states.
    const QList<QList<Queue>> changes{{{"B", 3}, {"A", 2}}, {{"B", 3}, {"C", 2}}, {{"B", 4}, {"C", 2}}};
    for (const QList<Queue>& queues : changes) {
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.list[0].stState.enCurrentStatus = PRINTER_STATUS_BUSY;
        }
        WriteQueues(root, queues);
        manager.RunCycle();
        QCOMPARE(Names(shared), (QStringList{queues[0].first, queues[1].first}));
        std::lock_guard<std::mutex> lock(shared.mutex);
        QCOMPARE(shared.list[0].stState.enCurrentStatus, int(PRINTER_STATUS_OFFLINE));
        QCOMPARE(shared.list[0].stInfo.strPort, PrinterAddresses::at(3, queues[0].second));
    }
    QCOMPARE(ListValue("printer_1/Name"), QStringLiteral("C"));
    QCOMPARE(manager.StatusWorkerCount(), 2);
    QVERIFY(!QFile::exists(root.cfgDir() + "Stray.dat"));
    QVERIFY(!QFile::exists(root.cfgDir() + "A.dat"));

    // Add one, remove all.
    WriteQueues(root, {{"B", 4}, {"C", 2}, {"D", 5}});
    manager.RunCycle();
    QCOMPARE(manager.StatusWorkerCount(), 3);
    QCOMPARE(ListValue("Main/Count"), QStringLiteral("3"));
    root.writeFile("cfg/B.dat", "x");
    root.writeFile("cfg/D.dat", "x");
    WriteQueues(root, {});
    manager.RunCycle();
    QVERIFY(Names(shared).isEmpty());
    QVERIFY(!QFile::exists(root.cfgDir() + "B.dat"));
    QVERIFY(!QFile::exists(root.cfgDir() + "D.dat"));
    QCOMPARE(ListValue("Main/Count"), QStringLiteral("0"));
    QCOMPARE(ListValue("printer_2/Name"), QStringLiteral("D"));  // left beyond Count
    QCOMPARE(manager.StatusWorkerCount(), 3);                    // workers are never stopped
}

void TestManagementLoop::workersReusedAfterShrinkAndGrow()
{
    TestRoot root;
    SharedPrinterList shared;
    ManagementCycle manager;
    manager.Init(&shared);

    WriteQueues(root, {{"A", 2}, {"B", 3}, {"C", 4}});
    manager.RunCycle();
    QCOMPARE(manager.StatusWorkerCount(), 3);
    WriteQueues(root, {{"A", 2}});
    manager.RunCycle();
    QCOMPARE(manager.StatusWorkerCount(), 3);
    WriteQueues(root, {{"A", 2}, {"D", 5}, {"E", 6}, {"F", 7}});
    manager.RunCycle();

    // One worker per position: the idle ones of positions 1 and 2 serve again, one new.
    QCOMPARE(manager.StatusWorkerCount(), 4);
    QSet<int> positions;
    for (StatusPoller* worker : manager.StatusWorkers())
        positions.insert(worker->PrinterIndex());
    QCOMPARE(positions, (QSet<int>{0, 1, 2, 3}));
}

QTEST_GUILESS_MAIN(TestManagementLoop)
#include "tst_management_loop.moc"
