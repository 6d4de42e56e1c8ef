// The file contract between the two programs: status files replaced whole and read
// bounded, the printer list written and read back with any queue name, the family rule
// and the "same printer" rule.
#include "FileContract.h"
#include "TestRoot.h"
#include "VarnikPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Builds a network printer entry from a queue name, model text, port and URI; the queue name comes
// first, and the other fields keep their defaults.
stPrinterInfo Info(const QString& name, const QString& model, const QString& port = QString(),
                   const QString& uri = QString())
{
    stPrinterInfo info;
    info.strPrinterName = name;
    info.enType = model;
    info.iConnectType = ConnectionType::Network;
    info.strPort = port;
    info.strURI = uri;
    return info;
}

// Includes hidden and system entries, so leftover scratch files, FIFOs and links are counted too.
QStringList CfgEntries(const TestRoot& root)
{
    return QDir(root.cfgDir()).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace

class TestFileContract : public QObject
{
    Q_OBJECT

private slots:
    void statusFileNames_data();
    void statusFileNames();
    void statusFileRoundTrip();
    void statusFileRefusals();
    void statusFileWriteFailure();
    void staleStatusFiles();
    void printerListRoundTrip();
    void printerListQueueStates();
    void printerListCount_data();
    void printerListCount();
    void family_data();
    void family();
    void samePrinter_data();
    void samePrinter();
};

void TestFileContract::statusFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("usable");
    // Names with shell characters, quotes and non-ASCII are used as they are; an empty name, a
    // slash or a NUL gives no path.
    QTest::newRow("plain") << "KL3310" << true;
    QTest::newRow("shell characters, quotes, non-ASCII") << QString::fromUtf8("q;rm -rf $(x) 'a' \"b\" \xE6\x89\x93") << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("slash") << "../etc/passwd" << false;
    QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << false;
}

void TestFileContract::statusFileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, usable);
    TestRoot root;
    // A usable name maps to the cfg directory plus the name plus ".dat" with no escaping; a
    // refused one gives an empty string.
    QCOMPARE(FileContract::statusFilePath(name), usable ? root.cfgDir() + name + ".dat" : QString());
}

void TestFileContract::statusFileRoundTrip()
{
    TestRoot root;
    // cfg is removed so that the first write has to create it.
    QDir(root.cfgDir()).removeRecursively();  // made on the first write
    QString error;
    const QByteArray first = FileContract::withReplyPrefix("VMCS first");
    QVERIFY2(FileContract::writeStatusFile(QStringLiteral("Office"), first, &error), qPrintable(error));
    QByteArray read;
    QVERIFY(FileContract::readStatusFile(QStringLiteral("Office"), &read));
    QCOMPARE(read, first);
    // Masked to the Qt permission flags: read and write for owner and user, read only for group
    // and others.
    QCOMPARE(QFile::permissions(root.cfgDir() + "Office.dat") & 0x7777,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
                 | QFileDevice::ReadGroup | QFileDevice::ReadOther);

    // Replaced, not appended; no scratch file left behind; a long name still fits.
    const QString longName = QString(240, QLatin1Char('L'));
    QVERIFY(FileContract::writeStatusFile(QStringLiteral("Office"), "second", &error));
    // 240 characters plus ".dat" make a 244-character name, and the write must still succeed.
    QVERIFY2(FileContract::writeStatusFile(longName, "long", &error), qPrintable(error));
    QVERIFY(FileContract::readStatusFile(QStringLiteral("Office"), &read));
    QCOMPARE(read, QByteArray("second"));
    // Exactly two entries: a leftover scratch file would show here, since hidden files are listed.
    QCOMPARE(CfgEntries(root), (QStringList{longName + ".dat", QStringLiteral("Office.dat")}));

    // A reader takes at most the bound.
    QVERIFY(FileContract::writeStatusFile(QStringLiteral("Big"), QByteArray(100000, 'x'), &error));
    QVERIFY(FileContract::readStatusFile(QStringLiteral("Big"), &read));
    // 100000 bytes are written, but the read stops at kMaxStatusFileSize.
    QCOMPARE(read.size(), FileContract::kMaxStatusFileSize);

    FileContract::removeStatusFile(QStringLiteral("Office"));
    // Once the file is removed, reading reports failure instead of returning empty data.
    QVERIFY(!FileContract::readStatusFile(QStringLiteral("Office"), &read));
}

void TestFileContract::statusFileRefusals()
{
    TestRoot root;
    QDir().mkpath(root.cfgDir());
    QString error;
    QByteArray read;
    // Empty, parent-relative, with a slash, and with a trailing NUL: each must fail both ways, and
    // the write must give a reason.
    for (const QString& name : {QString(), QStringLiteral("../escape"), QStringLiteral("a/b"), QStringLiteral("x") + QChar(0)}) {
        QVERIFY(!FileContract::writeStatusFile(name, "reply", &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!FileContract::readStatusFile(name, &read));
    }
    // "../escape" from cfg would land at the root as escape.dat; it must not exist.
    QVERIFY(!QFile::exists(root.root() + "escape.dat"));
    // A FIFO in place of the file would block a reader for ever: not read.
    QCOMPARE(::mkfifo(QFile::encodeName(root.cfgDir() + "Fifo.dat").constData(), 0600), 0);
    QVERIFY(!FileContract::readStatusFile(QStringLiteral("Fifo"), &read));
}

void TestFileContract::statusFileWriteFailure()
{
    // cfg/ replaced by a plain file: nothing can be published, and the caller hears why.
    TestRoot root;
    QDir(root.cfgDir()).removeRecursively();
    // A regular file named cfg stands where the directory should be.
    root.writeFile(QStringLiteral("cfg"), "not a directory");
    QString error;
    QVERIFY(!FileContract::writeStatusFile(QStringLiteral("Office"), "reply", &error));
    QVERIFY(!error.isEmpty());
    QString listError;
    // The printer list is published in the same cfg directory, so it fails too and gives its own
    // reason.
    QVERIFY(!FileContract::writePrinterList({Info("Office", "Varnik KL3310")}, &listError));
    QVERIFY(!listError.isEmpty());
}

void TestFileContract::staleStatusFiles()
{
    // The files of queues that left go; those of the listed queues, other files, and what
    // is not a regular file of the service's stay.
    TestRoot root;
    QString error;
    // "office" differs from "Office" only in letter case; it is not a listed queue, so it is
    // removed.
    for (const char* queue : {"Office", "Gone", "Büro 打印机", "office"})
        QVERIFY2(FileContract::writeStatusFile(QString::fromUtf8(queue), "reply", &error), qPrintable(error));
    root.writeFile(QStringLiteral("cfg/notes.txt"), "kept");
    // A directory and a symbolic link, both ending in .dat, are not regular files and must stay.
    QVERIFY(QDir(root.cfgDir()).mkdir(QStringLiteral("Dir.dat")));
    QVERIFY(QFile::link(root.cfgDir() + "notes.txt", root.cfgDir() + "Link.dat"));

    // Only "Office" and the non-ASCII queue are listed, so Gone.dat and office.dat go.
    FileContract::removeStaleStatusFiles({Info("Office", "Varnik KL3310"), Info(QString::fromUtf8("Büro 打印机"), "")});
    QCOMPARE(CfgEntries(root) + QDir(root.cfgDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             (QStringList{QString::fromUtf8("Büro 打印机.dat"), QStringLiteral("Link.dat"), QStringLiteral("notes.txt"),
                          QStringLiteral("Office.dat"), QStringLiteral("Dir.dat")}));

    // An empty list leaves no status file; a missing cfg/ is no error.
    FileContract::removeStaleStatusFiles({});
    // With no queues listed every status file goes; the link and notes.txt remain.
    QCOMPARE(CfgEntries(root), (QStringList{QStringLiteral("Link.dat"), QStringLiteral("notes.txt")}));
    QDir(root.cfgDir()).removeRecursively();
    // Calling it again with cfg gone must not fail, and must not recreate the directory.
    FileContract::removeStaleStatusFiles({});
    QVERIFY(!QFileInfo::exists(root.cfgDir()));
}

void TestFileContract::printerListRoundTrip()
{
    TestRoot root;
    // Names and ports hold characters that are special in INI files (=, ;, [, ], #, quote) and
    // non-ASCII text; all must come back unchanged.
    const QList<stPrinterInfo> printers{
        Info(QString::fromUtf8("Büro 打印机"), QStringLiteral("Varnik KL3310"), QStringLiteral("127.0.0.5"),
             QStringLiteral("socket://127.0.0.5:9100")),
        Info(QStringLiteral("a=b;c[d]#e\"f"), QStringLiteral("Varnik KL4410 Pro"), QStringLiteral("Varnik/KL4410%20Pro?serial=1"),
             QStringLiteral("usb://Varnik/KL4410%20Pro?serial=1")),
    };
    QString error;
    QVERIFY2(FileContract::writePrinterList(printers, &error), qPrintable(error));
    const QList<stPrinterInfo> read = FileContract::readPrinterList();
    QCOMPARE(read.size(), printers.size());
    for (int i = 0; i < read.size(); ++i) {
        QCOMPARE(read[i].strPrinterName, printers[i].strPrinterName);
        QCOMPARE(read[i].enType, printers[i].enType);
        QCOMPARE(read[i].iConnectType, printers[i].iConnectType);
        QCOMPARE(read[i].strPort, printers[i].strPort);
        QCOMPARE(read[i].strURI, printers[i].strURI);
    }
    // Others may read the list file but not write it.
    QCOMPARE(QFile::permissions(VarnikPaths::PrinterListFile()) & (QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::ReadOther);

    // Shrunk: the count rules, whatever groups remain in the file.
    QVERIFY(FileContract::writePrinterList({printers[1]}, &error));
    // After the rewrite the count is 1, so any group left from the longer list is ignored.
    QCOMPARE(FileContract::readPrinterList().size(), 1);
    QCOMPARE(FileContract::readPrinterList()[0].strPrinterName, printers[1].strPrinterName);
}

// The queue states ride along in each group: a queue stopped, then resumed, reads so
// (the key of an earlier write does not linger); a reader of names alone sees the same list.
void TestFileContract::printerListQueueStates()
{
    TestRoot root;
    const QList<stPrinterInfo> printers{Info(QString::fromUtf8("停 a=b"), QStringLiteral("Varnik KL3310"), QStringLiteral("127.0.0.6")),
                                        Info(QStringLiteral("Running"), QStringLiteral("Varnik KL3310"), QStringLiteral("127.0.0.7"))};
    QString error;
    // The third argument names the stopped queues; "Unlisted" is not in the list and leaves no
    // trace.
    QVERIFY2(FileContract::writePrinterList(printers, &error, {printers[0].strPrinterName, QStringLiteral("Unlisted")}),
             qPrintable(error));
    QSet<QString> stopped;
    // Given a set, the reader fills it with the stopped queues; without one it still returns the
    // whole list.
    QCOMPARE(FileContract::readPrinterList(&stopped).size(), 2);
    QCOMPARE(stopped, QSet<QString>{printers[0].strPrinterName});
    QCOMPARE(FileContract::readPrinterList().size(), 2);
    // The raw INI is read with a UTF-8 codec to check the key written in each group.
    QSettings settings(VarnikPaths::PrinterListFile(), QSettings::IniFormat);
    settings.setIniCodec("utf-8");
    QCOMPARE(settings.value(QStringLiteral("printer_0/QueueState")).toString(), QStringLiteral("stopped"));
    QCOMPARE(settings.value(QStringLiteral("printer_1/QueueState")).toString(), QStringLiteral("ready"));

    // Written again without stopped queues, printer_0 must no longer read as stopped.
    QVERIFY(FileContract::writePrinterList(printers, &error));
    QCOMPARE(FileContract::readPrinterList(&stopped).size(), 2);
    QVERIFY(stopped.isEmpty());
}

void TestFileContract::printerListCount_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("count");
    // A negative or non-numeric count reads as zero, a huge count is capped at kMaxListedPrinters,
    // and a missing file gives an empty list.
    QTest::newRow("negative") << QByteArray("[Main]\nCount=-4\n") << 0;
    QTest::newRow("huge") << QByteArray("[Main]\nCount=2147483647\n") << FileContract::kMaxListedPrinters;
    QTest::newRow("not a number") << QByteArray("[Main]\nCount=many\n") << 0;
    QTest::newRow("no file") << QByteArray() << 0;
}

void TestFileContract::printerListCount()
{
    QFETCH(QByteArray, content);
    QFETCH(int, count);
    TestRoot root;
    // Empty content means no list file is written at all.
    if (!content.isEmpty())
        root.writeFile(QStringLiteral("cfg/printerlist.ini"), content);
    QCOMPARE(FileContract::readPrinterList().size(), count);
}

void TestFileContract::family_data()
{
    // Every case of the rule that both programs apply: the model text decides when there
    // is one (a KZ model name anywhere in it, in its exact letter case); an entry without
    // one falls back to the queue name.
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("queue");
    QTest::addColumn<bool>("kz");
    QTest::newRow("KZ model, plain queue") << "Varnik KL3310" << "Office" << true;
    QTest::newRow("KL4410 Pro model") << "Varnik KL4410 Pro" << "Office" << true;
    QTest::newRow("KL4410-Pro inside the model text") << "xKL4410-Pro series" << "Office" << true;
    QTest::newRow("model in lower case") << "varnik kl3310" << "Office" << false;
    QTest::newRow("KL4410 without Pro") << "Varnik KL4410" << "Office" << false;
    QTest::newRow("standard model, KZ-looking queue") << "Varnik KL2200" << "KL3310-desk" << false;
    QTest::newRow("no model: queue decides") << "" << "KL4410-Pro" << true;
    QTest::newRow("no model, KL3310 inside the queue name") << "" << "Office_KL3310_2" << true;
    QTest::newRow("no model, plain queue") << "" << "Office" << false;
    QTest::newRow("no model, queue in lower case") << "" << "kl3310" << false;
    QTest::newRow("blank model: queue decides") << "  " << "KL3310" << true;
    // The model text "-1" counts as unread, like a blank one, so the queue name decides.
    QTest::newRow("unread model: queue decides") << "-1" << "my KL3310" << true;
    QTest::newRow("unread model, KL4410 Pro inside the queue name") << "-1" << "x KL4410 Pro y" << true;
    QTest::newRow("unread model, plain queue") << "-1" << "Office" << false;
}

void TestFileContract::family()
{
    QFETCH(QString, model);
    QFETCH(QString, queue);
    QFETCH(bool, kz);
    // Info takes the queue name first and the model second.
    QCOMPARE(FileContract::isKZFamily(Info(queue, model)), kz);
}

void TestFileContract::samePrinter_data()
{
    // The same printer keeps its worker's and its row's state; the same list entry also
    // leaves the list file as it is.
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("same");
    QTest::addColumn<bool>("sameEntry");
    // A different URI to the same port is still the same printer but a changed list entry. A
    // different model changes neither. A different name, even only in letter case, or a different
    // port changes both.
    QTest::newRow("nothing changed") << "" << true << true;
    QTest::newRow("other URI to the same port") << "uri" << true << false;
    QTest::newRow("other model") << "model" << true << true;
    QTest::newRow("other name") << "name" << false << false;
    QTest::newRow("name in other letter case") << "case" << false << false;
    QTest::newRow("other port") << "port" << false << false;
}

void TestFileContract::samePrinter()
{
    QFETCH(QString, field);
    QFETCH(bool, same);
    QFETCH(bool, sameEntry);
    const stPrinterInfo a = Info("Office", "Varnik KL3310", "127.0.0.5", "socket://127.0.0.5:9100");
    // b starts as a copy of a and differs in at most the one field the row names.
    stPrinterInfo b = a;
    if (field == "uri") b.strURI = "socket://127.0.0.5:9101";
    if (field == "model") b.enType = "Varnik KL2200";
    if (field == "name") b.strPrinterName = "Office 2";
    if (field == "case") b.strPrinterName = "office";
    if (field == "port") b.strPort = "127.0.0.6";
    QCOMPARE(FileContract::isSamePrinter(a, b), same);
    // List comparisons go element by element: {a, a} against {a, b} follows the single comparison,
    // and lists of different length never match.
    QCOMPARE(FileContract::isSamePrinterList({a, a}, {a, b}), same);
    QVERIFY(!FileContract::isSamePrinterList({a}, {a, a}));
    QCOMPARE(FileContract::isSameListEntry(a, b), sameEntry);
    QCOMPARE(FileContract::isSameListEntries({a, a}, {a, b}), sameEntry);
    QVERIFY(!FileContract::isSameListEntries({a}, {a, a}));
}

QTEST_GUILESS_MAIN(TestFileContract)
#include "tst_FileContract.moc"
