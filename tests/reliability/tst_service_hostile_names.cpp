// printer-service with queue names that a shell would take apart: metacharacters,
// quotes, blanks, non-ASCII letters, a very long name and one that climbs out of the
// directory. The program runs against a queue file of our own, scripted network
// printers and a stand-in lpstat that records its arguments. Every
// queue must be published and polled under its exact name, each name must reach lpstat
// as one whole argument, and nothing may be run or written outside the installation
// root.
#include "FakeCommandDir.h"
#include "FakeUdpPrinter.h"
#include "NpaTestReply.h"
#include "ProgramRunner.h"
#include "TestRoot.h"
#include "WaitFor.h"

#include <QtTest>

namespace {

QStringList HostileNames()
{
    return {
        QStringLiteral("KL3310;touch pwned-semicolon"),
        QStringLiteral("KL3310$(touch pwned-subst)"),
        QStringLiteral("KL3310`touch pwned-backtick`"),
        QStringLiteral("KL3310\"quoted'single"),
        QStringLiteral("KL3310 with  blanks"),
        QStringLiteral("KL3310|tee pwned-pipe>pwned-redirect&"),
        QStringLiteral("Drucker-Büro-打印机-KL3310"),
        // Longer than any fixed command buffer, short enough for "<name>.ppd" as a file name.
        QStringLiteral("KL3310-") + QString(240, QLatin1Char('x')),
    };
}

}  // namespace

class TestServiceHostileNames : public QObject
{
    Q_OBJECT

private slots:
    void hostileQueueNames();
};

void TestServiceHostileNames::hostileQueueNames()
{
    TestRoot root;
    QVERIFY(root.isValid());
    FakeCommandDir commands;
    QVERIFY(commands.addCommand(QStringLiteral("lpstat"), "printer Q now printing Q-1.  enabled since today\n"));
    QTemporaryDir workDir;
    QVERIFY(workDir.isValid());

    const QStringList names = HostileNames();
    QList<FakeUdpPrinter*> printers;
    QByteArray conf;
    for (int i = 0; i < names.size(); ++i) {
        const QString address = QStringLiteral("127.0.43.%1").arg(i + 2);
        auto* printer = new FakeUdpPrinter;
        printers << printer;
        QVERIFY(printer->start(address, [](const QByteArray& request, int) {
            return QList<FakeReply>{{NpaTestReply::build(request, 1), QString()}};
        }));
        conf += "<Printer " + names.at(i).toUtf8() + ">\nDeviceURI socket://" + address.toLatin1() + ":9100\n</Printer>\n";
        QFile ppd(root.cupsDir() + QStringLiteral("ppd/") + names.at(i) + QStringLiteral(".ppd"));
        QVERIFY(ppd.open(QIODevice::WriteOnly));
        ppd.write("*PPD-Adobe: \"4.3\"\n*ModelName: \"Varnik KL3310\"\n");
    }
    // A name with a path in it is never a queue of ours, even with a PPD at that path.
    conf += "<Printer ../escape-KL3310>\nDeviceURI socket://127.0.43.60:9100\n</Printer>\n";
    QDir().mkpath(root.root() + QStringLiteral("../escape-KL3310"));
    QFile escapePpd(root.cupsDir() + QStringLiteral("ppd/../escape-KL3310.ppd"));
    QVERIFY(escapePpd.open(QIODevice::WriteOnly));
    escapePpd.write("*ModelName: \"Varnik KL3310\"\n");
    escapePpd.close();
    QFile confFile(root.cupsDir() + QStringLiteral("printers.conf"));
    QVERIFY(confFile.open(QIODevice::WriteOnly));
    confFile.write(conf);
    confFile.close();

    ProgramRunner service(QStringLiteral("printer-service"));
    QProcessEnvironment env = commands.environment(QProcessEnvironment::systemEnvironment());
    env.insert(QStringLiteral("VARNIK_ROOT"), root.root());
    env.insert(QStringLiteral("VARNIK_CUPS_DIR"), root.cupsDir());
    service.setEnvironment(env);
    service.setWorkingDirectory(workDir.path());
    QVERIFY(service.start());

    // Every queue gets its status file, under exactly its name.
    const QStringList fileNames = names;
    const bool allFiles = waitFor([&]() {
        for (const QString& name : fileNames) {
            if (!QFile::exists(root.cfgDir() + name + QStringLiteral(".dat")))
                return false;
        }
        return true;
    }, 30000, 200);
    QVERIFY2(service.isRunning(), service.readOutput().constData());
    QVERIFY(allFiles);

    // Published in order, unchanged.
    QSettings list(root.cfgDir() + QStringLiteral("printerlist.ini"), QSettings::IniFormat);
    list.setIniCodec("UTF-8");
    QCOMPARE(list.value(QStringLiteral("Main/Count")).toInt(), names.size());
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(list.value(QStringLiteral("printer_%1/Name").arg(i)).toString(), names.at(i));

    // lpstat saw each name as one argument.
    QVERIFY(waitFor([&]() {
        for (const QString& name : names) {
            if (!commands.sawArgument(QStringLiteral("lpstat"), name))
                return false;
        }
        return true;
    }, 15000, 200));
    QVERIFY(!commands.sawArgument(QStringLiteral("lpstat"), QStringLiteral("../escape-KL3310")));

    QVERIFY(service.stop());
    QVERIFY(!service.crashed());
    qDeleteAll(printers);

    // Nothing was run: no file appeared in the working directory or next to the root.
    QCOMPARE(QDir(workDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    const QStringList beside = QDir(root.root() + QStringLiteral("..")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& entry : beside)
        QVERIFY2(!entry.startsWith(QLatin1String("pwned")), qPrintable(entry));
    QVERIFY(!QFile::exists(root.root() + QStringLiteral("../escape-KL3310.dat")));
    // cfg/ holds the published files and one status file per queue, nothing else.
    QStringList expected = fileNames;
    for (QString& name : expected)
        name += QStringLiteral(".dat");
    expected << QStringLiteral("printerlist.ini") << QStringLiteral("service.hb");
    QStringList cfg = QDir(root.cfgDir()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    expected.sort();
    cfg.sort();
    QCOMPARE(cfg, expected);
}

QTEST_GUILESS_MAIN(TestServiceHostileNames)
#include "tst_service_hostile_names.moc"
