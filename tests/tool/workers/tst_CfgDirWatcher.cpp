// printer-tool follows cfg/ by inotify: a status file or list file renamed into place
// wakes the readers at once, also when cfg/ appears after the tool started; passes that
// were woken do not count towards off-line.
#include "CfgDirWatcher.h"
#include "SharedPrinterList.h"
#include "TestRoot.h"
#include "ToolFiles.h"
#include "ListFileReader.h"
#include "StatusFileReader.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <cstdio>
#include <mutex>

namespace {

// The way printer-service publishes: write aside, rename over the old file.
void ReplaceFile(const QString& path, const QByteArray& data)
{
    const QString scratch = path + QStringLiteral(".new");
    QFile file(scratch);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    QCOMPARE(std::rename(QFile::encodeName(scratch).constData(), QFile::encodeName(path).constData()), 0);
}

}  // namespace

class TestCfgDirWatcher : public QObject
{
    Q_OBJECT

private slots:
    void replacedFileIsSeen_data();
    void replacedFileIsSeen();
    void cfgDirCreatedLater();
    void wokenPassesDoNotCountTowardsOffline();
};

void TestCfgDirWatcher::replacedFileIsSeen_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("status file") << QStringLiteral("Office.dat");
    QTest::newRow("list file") << QStringLiteral("printerlist.ini");
}

void TestCfgDirWatcher::replacedFileIsSeen()
{
    QFETCH(QString, file);
    TestRoot root;
    QVERIFY(QDir().mkpath(root.cfgDir()));
    ReplaceFile(root.cfgDir() + file, "old");

    CfgDirWatcher watcher;
    QVERIFY(watcher.WatchesCfgDir());
    QSignalSpy changed(&watcher, &CfgDirWatcher::Changed);
    ReplaceFile(root.cfgDir() + file, "new");
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, 5000);
}

void TestCfgDirWatcher::cfgDirCreatedLater()
{
    TestRoot root;
    QDir(root.cfgDir()).removeRecursively();
    CfgDirWatcher watcher;
    QVERIFY(!watcher.WatchesCfgDir());
    QSignalSpy changed(&watcher, &CfgDirWatcher::Changed);

    QVERIFY(QDir().mkpath(root.cfgDir()));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.WatchesCfgDir(), 5000);
    const int before = changed.count();
    ReplaceFile(root.cfgDir() + QStringLiteral("Office.dat"), "reply");
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() > before, 5000);

    // Deleted and made again while the tool runs: followed again.
    QVERIFY(QDir(root.cfgDir()).removeRecursively());
    QVERIFY(QDir().mkpath(root.cfgDir()));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.WatchesCfgDir(), 5000);
    const int again = changed.count();
    ReplaceFile(root.cfgDir() + QStringLiteral("Office.dat"), "reply");
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() > again, 5000);
}

void TestCfgDirWatcher::wokenPassesDoNotCountTowardsOffline()
{
    TestRoot root;
    const ListedPrinter printer = ToolFiles::network(QStringLiteral("Office"), QStringLiteral("Varnik KL2200"),
                                                     QStringLiteral("127.0.0.9"));
    stPrinterInfo info;
    info.strPrinterName = printer.name;
    info.enType = printer.model;
    info.iConnectType = static_cast<ConnectionType>(printer.connectType);
    info.strPort = printer.port;
    info.strURI = printer.uri;
    SharedPrinterList shared;
    shared.list = ListFileReader::GetInitPrinterList({info});
    ToolFiles::writeStatusFile(printer.name, ToolFiles::standardStatus("state=ready"));

    StatusFileReader reader;
    reader.Init(0, &shared);
    reader.RunPass(true);
    auto status = [&] {
        std::lock_guard<std::mutex> lock(shared.mutex);
        return shared.list[0].stState.enCurrentStatus;
    };
    QCOMPARE(status(), int(PRINTER_STATUS_READY));

    // The file is gone: many woken passes, the row keeps its state ...
    QVERIFY(QFile::remove(root.cfgDir() + QStringLiteral("Office.dat")));
    for (int i = 0; i < 3 * StatusFileReader::kMaxFailCount; ++i)
        reader.RunPass(false);
    QCOMPARE(status(), int(PRINTER_STATUS_READY));
    // ... until the timed passes have counted their failures.
    for (int i = 0; i < StatusFileReader::kMaxFailCount; ++i)
        reader.RunPass(true);
    QCOMPARE(status(), int(PRINTER_STATUS_READY));
    reader.RunPass(true);
    QCOMPARE(status(), int(PRINTER_STATUS_OFFLINE));
}

QTEST_GUILESS_MAIN(TestCfgDirWatcher)
#include "tst_CfgDirWatcher.moc"
