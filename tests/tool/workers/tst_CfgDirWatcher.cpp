// printer-tool follows cfg/ by inotify: a status file or list file renamed into place
// wakes the readers at once, also when cfg/ appears after the tool started.
#include "CfgDirWatcher.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <cstdio>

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

QTEST_GUILESS_MAIN(TestCfgDirWatcher)
#include "tst_CfgDirWatcher.moc"
