// Queue discovery from the CUPS files, the printer list file and the heartbeat.
#include "CupsServer.h"
#include "TestRoot.h"
#include "ManagementCycle.h"
#include "VarnikPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTextCodec>
#include <QtTest>

namespace {

QByteArray Ppd(const QByteArray& model)
{
    return CupsServer::ppdText(QString::fromUtf8(model));
}

// Creates the parent directories first, so paths such as ppd/Q0.ppd can be written into a fresh
// root; a failed open records a test failure and returns from this helper only, so the calling
// test keeps running.
void WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// A missing or unreadable file gives an empty array, so comparing it with expected content fails
// instead of throwing.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The type number is cast straight to ConnectionType; the tests pass 2 for socket queues and 1 for
// USB ones, the same numbers the parser table expects for network and USB.
stPrinterInfo Info(const QString& name, int type, const QString& port, const QString& uri,
                   const QString& model = QStringLiteral("Varnik KL3310"))
{
    stPrinterInfo info;
    info.strPrinterName = name;
    info.enType = model;
    info.iConnectType = static_cast<ConnectionType>(type);
    info.strPort = port;
    info.strURI = uri;
    return info;
}

// Owner, group and other bits of a file's mode as Qt reports them.
int ModeBits(const QString& path)
{
    // The 0x7077 mask keeps the owner bits (0x7000), group bits (0x0070) and other bits (0x0007),
    // and drops Qt's user bits (0x0700), which depend on who runs the test.
    return static_cast<int>(QFileInfo(path).permissions()) & 0x7077;
}
// ReadOwner|WriteOwner|ReadGroup|ReadOther is 0x4000|0x2000|0x0040|0x0004 = 0x6044, which is what
// ModeBits gives for rw-r--r--.
const int kMode644 = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// The caller owns the returned object, and the tests hold it in QScopedPointer. It reads whatever
// PrinterListFile() names at the time of the call, with UTF-8 so that non-ASCII names read back as
// they were stored.
QSettings* OpenList()
{
    auto* settings = new QSettings(VarnikPaths::PrinterListFile(), QSettings::IniFormat);
    settings->setIniCodec("utf-8");
    return settings;
}

}  // namespace

class TestListFile : public QObject
{
    Q_OBJECT

private slots:
    void discoveryReadsQueueFileAndPpds();
    void discoveryFallsBackToBackup();
    void discoveryWatchesAtMost256Queues();
    void discoveryWithoutQueueFile();
    void listFileKeysAndQuoting();
    void listFileMergesOnShrinkAndGrow();
    void listFileWrittenOnlyWhenForcedOrMissing();
    void heartbeatReplaced();
};

// Of the five sections, only Office and Desk pass the driver check: NoPpd has no PPD, Other names
// an unsupported model and ../ppd/Office is refused by name. Desk is a DefaultPrinter section, and
// its lower-case model line is kept as written.
void TestListFile::discoveryReadsQueueFileAndPpds()
{
    TestRoot root;
    const QString cups = root.cupsDir();
    WriteFile(cups + "printers.conf",
              "<Printer Office>\nDeviceURI socket://127.0.0.2:9100\n</Printer>\n"
              "<Printer NoPpd>\nDeviceURI socket://127.0.0.3:9100\n</Printer>\n"
              "<Printer Other>\nDeviceURI socket://127.0.0.4:9100\n</Printer>\n"
              "<Printer ../ppd/Office>\nDeviceURI socket://127.0.0.5:9100\n</Printer>\n"
              "<DefaultPrinter Desk>\nDeviceURI usb://Varnik/KL4410%20Vaz?serial=SN01\n</DefaultPrinter>\n");
    WriteFile(cups + "ppd/Office.ppd", Ppd("Varnik KL3310"));
    WriteFile(cups + "ppd/Other.ppd", Ppd("Varnik KL2200"));
    WriteFile(cups + "ppd/Desk.ppd", "*modelname: \"varnik kl4410 pro\"\n");

    ManagementCycle manager;
    const QList<stPrinterInfo> found = manager.GetPrinterInfo(true);
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0].strPrinterName, QStringLiteral("Office"));
    QCOMPARE(found[0].enType, QStringLiteral("Varnik KL3310"));
    QCOMPARE(found[0].iConnectType, ConnectionType::Network);
    QCOMPARE(found[0].strPort, QStringLiteral("127.0.0.2"));
    QCOMPARE(found[1].strPrinterName, QStringLiteral("Desk"));
    QCOMPARE(found[1].enType, QStringLiteral("varnik kl4410 pro"));
    QCOMPARE(found[1].iConnectType, ConnectionType::Usb);
    QCOMPARE(found[1].strPort, QStringLiteral("Varnik/KL4410%20Vaz?serial=SN01"));

    // Without the driver check every usable section counts.
    QCOMPARE(manager.GetPrinterInfo(false).size(), 5);

    // The model is preset to "kept", so that the final compare proves a failed check never writes
    // its out parameter.
    QString model = QStringLiteral("kept");
    QVERIFY(!manager.CheckDriverMatch(QStringLiteral("NoPpd"), model));
    // ppd/ + "../ppd/Office" + ".ppd" would resolve to the existing, supported Office.ppd, so this
    // refusal comes from the queue name itself and not from a missing file.
    QVERIFY(!manager.CheckDriverMatch(QStringLiteral("../ppd/Office"), model));
    QCOMPARE(model, QStringLiteral("kept"));
}

void TestListFile::discoveryFallsBackToBackup()
{
    TestRoot root;
    // The backup is read only while the live file is missing; a socket URI with no port is also
    // accepted.
    WriteFile(root.cupsDir() + "printers.conf.O", "<Printer Office>\nDeviceURI socket://127.0.0.2\n</Printer>\n");
    WriteFile(root.cupsDir() + "ppd/Office.ppd", Ppd("Varnik KL3310"));
    ManagementCycle manager;
    const QList<stPrinterInfo> found = manager.GetPrinterInfo(true);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found[0].strPrinterName, QStringLiteral("Office"));

    // The live file wins over the backup once it exists.
    WriteFile(root.cupsDir() + "printers.conf", "");
    // An empty live file gives an empty list; discovery does not fall back to the backup.
    QVERIFY(manager.GetPrinterInfo(true).isEmpty());
}

// One status worker thread per watched queue: a queue file with 300 supported queues
// gives the first 256, in file order.
void TestListFile::discoveryWatchesAtMost256Queues()
{
    TestRoot root;
    QByteArray conf;
    for (int i = 0; i < 300; ++i) {
        const QByteArray name = "Q" + QByteArray::number(i);
        // Addresses repeat, since i % 250 + 1 gives Q250 the address .1, the same as Q0. Among the
        // first 256, Q250 to Q255 share addresses with Q0 to Q5 and are still kept, so the cap
        // counts queues, not addresses.
        conf += "<Printer " + name + ">\nDeviceURI socket://127.0.1." + QByteArray::number(i % 250 + 1)
                + "\n</Printer>\n";
        WriteFile(root.cupsDir() + "ppd/" + QString::fromLatin1(name) + ".ppd", Ppd("Varnik KL3310"));
    }
    WriteFile(root.cupsDir() + "printers.conf", conf);
    ManagementCycle manager;
    // The second reading must give the same 256, so nothing left from the first call shifts the
    // cap or the order.
    for (int reading = 0; reading < 2; ++reading) {
        const QList<stPrinterInfo> found = manager.GetPrinterInfo(true);
        QCOMPARE(found.size(), 256);
        QCOMPARE(found.first().strPrinterName, QStringLiteral("Q0"));
        QCOMPARE(found.last().strPrinterName, QStringLiteral("Q255"));
    }
}

void TestListFile::discoveryWithoutQueueFile()
{
    TestRoot root;
    ManagementCycle manager;
    // With neither the queue file nor its backup present, discovery gives an empty list.
    QVERIFY(manager.GetPrinterInfo(true).isEmpty());
}

void TestListFile::listFileKeysAndQuoting()
{
    TestRoot root;
    ManagementCycle manager;
    // The name mixes UTF-8, double quotes and shell characters to check that it reads back
    // unchanged.
    const QString name = QString::fromUtf8("Büro打印机 \"A\" $(x);`y`");
    manager.SavePrinterInfo({Info(name, 2, "127.0.0.2", "socket://127.0.0.2:9100"),
                             Info("Desk", 1, "Varnik/KL3310?serial=AB,1;x", "usb://Varnik/KL3310?serial=AB,1;x",
                                  "Varnik KL4410 Pro")},
                            true);

    const QString path = VarnikPaths::PrinterListFile();
    const QByteArray raw = ReadFile(path);
    QVERIFY(raw.contains("[Main]\nCount=2\n"));
    // The check runs on raw bytes: the first 12 bytes are "Büro" (5) and 打印 (6) plus the first
    // byte of 机, so a name stored in escaped form would not match.
    QVERIFY2(raw.contains(name.toUtf8().left(12)), raw.constData());  // stored as UTF-8, not escaped
    // The comma and semicolon make the stored Port value appear in double quotes in the raw file,
    // yet QSettings reads it back without them below.
    QVERIFY(raw.contains("Port=\"Varnik/KL3310?serial=AB,1;x\""));
    QVERIFY(raw.contains("ConnectType=1\n"));
    // rw-r--r--: every user's tray program reads it, only the service writes it.
    QCOMPARE(ModeBits(path), kMode644);

    QScopedPointer<QSettings> list(OpenList());
    QCOMPARE(list->value("Main/Count").toString(), QStringLiteral("2"));
    QCOMPARE(list->value("printer_0/Name").toString(), name);
    QCOMPARE(list->value("printer_0/Model").toString(), QStringLiteral("Varnik KL3310"));
    QCOMPARE(list->value("printer_0/ConnectType").toString(), QStringLiteral("2"));
    QCOMPARE(list->value("printer_0/Port").toString(), QStringLiteral("127.0.0.2"));
    QCOMPARE(list->value("printer_0/URI").toString(), QStringLiteral("socket://127.0.0.2:9100"));
    QCOMPARE(list->value("printer_1/Port").toString(), QStringLiteral("Varnik/KL3310?serial=AB,1;x"));
    QCOMPARE(list->value("printer_1/Model").toString(), QStringLiteral("Varnik KL4410 Pro"));

    // A file that someone opened up to everybody is made 0644 again.
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x7777)));
    manager.SavePrinterInfo({}, false);
    QCOMPARE(ModeBits(path), kMode644);

    // An empty list: Count 0.
    TestRoot emptyRoot;
    manager.SavePrinterInfo({}, true);
    QScopedPointer<QSettings> empty(OpenList());
    QCOMPARE(empty->value("Main/Count").toString(), QStringLiteral("0"));
    // A Count of 0 comes with no printer_0 group at all.
    QVERIFY(!empty->childGroups().contains(QStringLiteral("printer_0")));
}

void TestListFile::listFileMergesOnShrinkAndGrow()
{
    TestRoot root;
    ManagementCycle manager;
    const QList<stPrinterInfo> three{Info("A", 2, "127.0.0.2", "socket://127.0.0.2"),
                                     Info("B", 2, "127.0.0.3", "socket://127.0.0.3"),
                                     Info("C", 2, "127.0.0.4", "socket://127.0.0.4")};
    manager.SavePrinterInfo(three, true);
    // Shrinking to two rewrites Count but does not remove the printer_2 group, so readers must go
    // by Count.
    manager.SavePrinterInfo(three.mid(0, 2), true);
    {
        QScopedPointer<QSettings> list(OpenList());
        QCOMPARE(list->value("Main/Count").toString(), QStringLiteral("2"));
        QCOMPARE(list->value("printer_2/Name").toString(), QStringLiteral("C"));  // left over, beyond Count
    }
    // Growing again overwrites the leftover printer_2 group with D.
    manager.SavePrinterInfo({three[0], three[1], Info("D", 2, "127.0.0.5", "socket://127.0.0.5")}, true);
    QScopedPointer<QSettings> list(OpenList());
    QCOMPARE(list->value("Main/Count").toString(), QStringLiteral("3"));
    QCOMPARE(list->value("printer_2/Name").toString(), QStringLiteral("D"));
}

void TestListFile::listFileWrittenOnlyWhenForcedOrMissing()
{
    TestRoot root;
    ManagementCycle manager;
    const QList<stPrinterInfo> one{Info("A", 2, "127.0.0.2", "socket://127.0.0.2")};
    const QString path = VarnikPaths::PrinterListFile();

    manager.SavePrinterInfo(one, false);  // missing: written
    QVERIFY(ReadFile(path).contains("Name=A"));

    WriteFile(path, "[Main]\nCount=7\n");
    // An existing file is left as it is without force, even when its Count of 7 is wrong.
    manager.SavePrinterInfo(one, false);  // present, not forced: left alone
    QCOMPARE(ReadFile(path), QByteArray("[Main]\nCount=7\n"));

    manager.SavePrinterInfo(one, true);
    QVERIFY(ReadFile(path).contains("Count=1"));
}

void TestListFile::heartbeatReplaced()
{
    TestRoot root;
    ManagementCycle manager;
    // 100 bytes of junk must be replaced whole, not overwritten in part.
    WriteFile(VarnikPaths::HeartbeatFile(), QByteArray(100, 'x'));
    manager.WriteHeartbeat();
    const QByteArray first = ReadFile(VarnikPaths::HeartbeatFile());
    // 25 bytes is "[" + "yyyy-MM-dd hh:mm:ss.zzz" (23 bytes) + "]", with no trailing newline; the
    // size check rules out a newline that the regex's $ would let through.
    QCOMPARE(first.size(), 25);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]$"))
                 .match(QString::fromLatin1(first))
                 .hasMatch(),
             first.constData());
    // The 5 ms wait moves the millisecond field, so the second heartbeat must differ from the
    // first.
    QTest::qWait(5);
    manager.WriteHeartbeat();
    const QByteArray second = ReadFile(VarnikPaths::HeartbeatFile());
    QCOMPARE(second.size(), 25);
    QVERIFY(second != first);
}

QTEST_GUILESS_MAIN(TestListFile)
#include "tst_list_file.moc"
