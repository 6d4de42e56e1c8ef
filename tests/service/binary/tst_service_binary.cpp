// The printer-service program itself: started into a temporary root with a private
// cupsd and a simulated printer, it publishes heartbeat, list and status files; a
// second instance ends at once.
#include "PrinterAddresses.h"
#include "CupsServer.h"
#include "PrinterSimulator.h"
#include "RunProgram.h"
#include "TestRoot.h"
#include "VarnikPaths.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QtTest>

namespace {

const QString kPrinter = PrinterAddresses::at(5, 2);

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestServiceBinary : public QObject
{
    Q_OBJECT

private slots:
    void publishesFilesAndRunsOnce();
};

void TestServiceBinary::publishesFilesAndRunsOnce()
{
    TestRoot root;
    CupsServer cups(root.cupsDir());
    QVERIFY2(cups.start(), qPrintable(cups.lastError()));
    QVERIFY2(cups.addQueue(QStringLiteral("Office"), QStringLiteral("socket://%1:9100").arg(kPrinter),
                           QStringLiteral("Varnik KL4410 Pro")),
             qPrintable(cups.lastError()));
    PrinterSimulator sim;
    QVERIFY2(sim.start(root.root() + QStringLiteral("sim"), {{kPrinter, QStringLiteral("kz")}}),
             qPrintable(sim.lastError()));
    QVERIFY(sim.setState(kPrinter, {{"state", "busy"}}));

    const QString program = builtProgram(QStringLiteral("printer-service"));
    const QProcessEnvironment env = root.programEnvironment(cups.clientEnvironment());

    ProgramRunner service(program);
    service.setEnvironment(env);
    service.setChannelMode(QProcess::ForwardedChannels);
    QVERIFY(service.start());

    // A new printer starts off-line; when its worker's first pass runs before the
    // management loop has marked the entry as due, the first query follows the 10 s
    // off-line pass.
    const QString statusFile = root.cfgDir() + QStringLiteral("Office.dat");
    QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(statusFile); }, 40000), qPrintable(root.describeCfg()));
    QCOMPARE(ReadFile(statusFile).mid(7, 4), QByteArray("VMCS"));
    QCOMPARE(ReadFile(root.cfgDir() + QStringLiteral("service.hb")).size(), 25);

    QSettings list(root.cfgDir() + QStringLiteral("printerlist.ini"), QSettings::IniFormat);
    list.setIniCodec("utf-8");
    QCOMPARE(list.value("Main/Count").toString(), QStringLiteral("1"));
    QCOMPARE(list.value("printer_0/Name").toString(), QStringLiteral("Office"));
    QCOMPARE(list.value("printer_0/Port").toString(), kPrinter);
    QCOMPARE(list.value("printer_0/ConnectType").toString(), QStringLiteral("2"));

    // A second instance leaves at once, successfully, and the first one keeps running.
    const ProgramResult second = runProgram(program, QStringList(), 10000, env);
    QVERIFY(second.finished);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(service.process().state(), QProcess::Running);

    // The heartbeat is renewed every cycle.
    const QByteArray beat = ReadFile(root.cfgDir() + QStringLiteral("service.hb"));
    QVERIFY2(QTest::qWaitFor([&] { return ReadFile(root.cfgDir() + QStringLiteral("service.hb")) != beat; }, 12000),
             qPrintable(QStringLiteral("still %1; ").arg(QString::fromLatin1(beat)) + root.describeCfg()));
}

QTEST_GUILESS_MAIN(TestServiceBinary)
#include "tst_service_binary.moc"
