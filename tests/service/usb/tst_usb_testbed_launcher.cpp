// The usb-testbed launcher: printers described on its command line and driven by control
// files, a child program that reaches them through the real libusb, records of cancels,
// signal forwarding and the child's exit status.
//
// The same executable serves as the child: "--probe URI OUT" queries the printer every
// 50 ms and writes the latest result to OUT (after one cancel at start); "--exit N" ends
// with code N.
#include "FileContract.h"
#include "EmulatedPrinterStatus.h"
#include "RunProgram.h"
#include "UsbPrinterTestbed.h"

#include "UsbPrinterAccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <cerrno>
#include <unistd.h>

namespace {

// The serial appears in the --printer spec, in this URI and in the control file names, so all
// three must agree.
const QString kSerial = QStringLiteral("LAUNCH01");
const QString kUri = QStringLiteral("Varnik/KL3310?serial=LAUNCH01");

// Sends one cancel, then queries forever and never returns; only a signal ends the child.
int RunProbe(const QString& uri, const QString& outPath)
{
    UsbPrinterAccess::CancelPrinterJob(uri);
    for (;;) {
        // Seven spare bytes ahead of the reply, plus the 1024 bytes the request asks for.
        unsigned char buffer[7 + 1024] = {};
        unsigned int transferred = 0;
        // Type 0xA1, request 0x33, value and index 0, length 1024: the class request the status
        // worker sends to a standard printer.
        const int code = UsbPrinterAccess::GetUSBStatus(uri, 0xA1, 0x33, 0, 0, 1024, buffer + FileContract::kReplyPrefix, &transferred);
        // QSaveFile writes to a temporary file and renames it on commit, so WaitForContent reads
        // either the old line or the new one, never half of one.
        QSaveFile out(outPath);
        if (out.open(QIODevice::WriteOnly)) {
            // The pid leads each line so the test can later check that this child is gone.
            QByteArray line = "pid=" + QByteArray::number(qint64(::getpid())) + " code=" + QByteArray::number(code);
            // The hex reply is added only on success; a failed query leaves a line such as
            // "pid=123 code=-5".
            if (code == 0)
                line += " reply=" + QByteArray(reinterpret_cast<const char*>(buffer) + 7, int(transferred)).toHex();
            out.write(line + '\n');
            out.commit();
        }
        QThread::msleep(50);
    }
}

QString LauncherPath()
{
    return builtProgram(QStringLiteral("usb-testbed"));
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(content);
        file.commit();
    }
}

// Polls until the file holds text containing needle, for at most timeoutMs.
bool WaitForContent(const QString& path, const QByteArray& needle, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    // Rereads the whole file every 20 ms. Since the probe rewrites it every 50 ms, a wanted line
    // keeps reappearing for as long as the printer gives that reply.
    while (timer.elapsed() < timeoutMs) {
        if (ReadFile(path).contains(needle))
            return true;
        QThread::msleep(20);
    }
    return false;
}

// Decodes the control text with EmulatedPrinterStatus and renders the standard reply with the
// testbed's StatusReply. This gives the tail of a probe line, and the pid ahead of it is why
// callers match with contains. An empty text gives a printer's default reply.
QByteArray ExpectedReply(const QByteArray& control)
{
    const EmulatedPrinterStatus status = EmulatedPrinterStatus::FromControlText(control, kSerial.toLatin1());
    return "code=0 reply=" + UsbPrinterTestbed::StatusReply(status, SimFamily::Standard).toHex() + '\n';
}

}  // namespace

class TestUsbTestbedLauncher : public QObject
{
    Q_OBJECT

private slots:
    void printersFollowTheirControlFiles();
    void childExitStatus_data();
    void childExitStatus();
    void badCommandLine_data();
    void badCommandLine();

};

void TestUsbTestbedLauncher::printersFollowTheirControlFiles()
{
    // The control directory holds SERIAL.conf as each printer's input, and the launcher writes
    // ready, SERIAL.cancel.log and SERIAL.stats into it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString control = dir.filePath(QStringLiteral("control"));
    QVERIFY(QDir().mkpath(control));
    const QString conf = control + QLatin1Char('/') + kSerial + QStringLiteral(".conf");
    const QString out = dir.filePath(QStringLiteral("probe.out"));
    WriteFile(conf, "state=busy\nerrors=0x11B0\n");

    ProgramRunner launcher(LauncherPath());  // stopped by its pid in the destructor
    launcher.setChannelMode(QProcess::ForwardedChannels);
    // Two printers (std under kSerial, kz under OTHER01), then "--" and this same executable as
    // the child in probe mode. The probe's URI must pick the std printer of the two.
    QVERIFY(launcher.start({QStringLiteral("--control-dir"), control, QStringLiteral("--printer"),
                            QStringLiteral("300e:30a2/") + kSerial + QStringLiteral("=std"),
                            QStringLiteral("--printer"), QStringLiteral("300e:30a1/OTHER01=kz"),
                            QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                            QStringLiteral("--probe"), kUri, out}));

    QVERIFY(WaitForContent(control + QStringLiteral("/ready"), "/"));
    QVERIFY2(WaitForContent(out, ExpectedReply("state=busy\nerrors=0x11B0\n")), ReadFile(out).constData());
    // Read without waiting: the probe cancels before its first query, so once a reply shows, the
    // cancel's setup bytes are already logged.
    QCOMPARE(ReadFile(control + QLatin1Char('/') + kSerial + QStringLiteral(".cancel.log")),
             QByteArray("a13400000000f903\n"));
    QVERIFY(WaitForContent(control + QLatin1Char('/') + kSerial + QStringLiteral(".stats"), "cancels=1\n"));
    // The stats file lists requests before cancels.
    QVERIFY(ReadFile(control + QLatin1Char('/') + kSerial + QStringLiteral(".stats")).startsWith("requests="));

    // A changed control file reaches the printer's next replies.
    WriteFile(conf, "state=printing\ntoner=1234\n");
    QVERIFY2(WaitForContent(out, ExpectedReply("state=printing\ntoner=1234\n")), ReadFile(out).constData());

    // Unplugged and plugged in again.
    WriteFile(conf, "present=0\n");
    QVERIFY2(WaitForContent(out, "code=-5\n"), ReadFile(out).constData());
    // Without a control file the printer is present again with its default status, which
    // ExpectedReply of an empty text describes.
    QFile::remove(conf);
    QVERIFY2(WaitForContent(out, ExpectedReply("")), ReadFile(out).constData());

    // SIGTERM reaches the child; the launcher ends with the child's status.
    const QByteArray line = ReadFile(out);
    // Takes the number between "pid=" and the first space: for "pid=4321 code=0", indexOf gives 8
    // and mid(4, 4) gives "4321".
    const pid_t child = static_cast<pid_t>(line.mid(4, line.indexOf(' ') - 4).toLongLong());
    QVERIFY(child > 0);
    ::kill(static_cast<pid_t>(launcher.pid()), SIGTERM);
    QVERIFY(launcher.waitForFinished(5000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    // 128 plus the signal number, which is 143 where SIGTERM is 15.
    QCOMPARE(launcher.exitCode(), 128 + SIGTERM);
    // Signal 0 only probes the pid, and a zombie would still accept it, so ESRCH means the child
    // has also been reaped.
    QCOMPARE(::kill(child, 0), -1);
    QCOMPARE(errno, ESRCH);
}

void TestUsbTestbedLauncher::childExitStatus_data()
{
    QTest::addColumn<QString>("code");
    // Codes travel as text through --exit and must come back as the launcher's own exit code.
    QTest::newRow("success") << "0";
    QTest::newRow("failure") << "7";
}

void TestUsbTestbedLauncher::childExitStatus()
{
    QFETCH(QString, code);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ProgramRunner launcher(LauncherPath());
    launcher.setChannelMode(QProcess::ForwardedChannels);
    // No "--" here: the child command follows the printers directly.
    QVERIFY(launcher.start({QStringLiteral("--control-dir"), dir.path(), QStringLiteral("--printer"),
                            QStringLiteral("300e:30a2/EXIT01=std"), QCoreApplication::applicationFilePath(),
                            QStringLiteral("--exit"), code}));
    QVERIFY(launcher.waitForFinished(10000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), code.toInt());
    // The ready file is written even when the child ends at once.
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("ready"))));
}

void TestUsbTestbedLauncher::badCommandLine_data()
{
    // Each row must be refused with code 2 and the usage text. The rows cover a missing --printer,
    // a family other than std or kz, a serial with "../" that would name a control file outside
    // the directory, and a missing child command.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no printer") << QStringList{QStringLiteral("--control-dir"), QStringLiteral("."), QStringLiteral("true")};
    QTest::newRow("unknown family") << QStringList{QStringLiteral("--control-dir"), QStringLiteral("."),
                                                  QStringLiteral("--printer"), QStringLiteral("300e:30a2/S1=laser"),
                                                  QStringLiteral("true")};
    QTest::newRow("serial naming a path") << QStringList{QStringLiteral("--control-dir"), QStringLiteral("."),
                                                        QStringLiteral("--printer"), QStringLiteral("300e:30a2/../x=std"),
                                                        QStringLiteral("true")};
    QTest::newRow("no command") << QStringList{QStringLiteral("--control-dir"), QStringLiteral("."),
                                              QStringLiteral("--printer"), QStringLiteral("300e:30a2/S1=std")};
}

void TestUsbTestbedLauncher::badCommandLine()
{
    QFETCH(QStringList, args);
    ProgramRunner launcher(LauncherPath());
    // Separate channels keep stderr readable for the usage check.
    launcher.setChannelMode(QProcess::SeparateChannels);
    // The process itself starts; the refusal shows only in its exit code and stderr.
    QVERIFY(launcher.start(args));
    QVERIFY(launcher.waitForFinished(10000));
    QCOMPARE(launcher.exitCode(), 2);
    QVERIFY(launcher.process().readAllStandardError().contains("usage: usb-testbed"));
}

int main(int argc, char** argv)
{
    // The child modes are checked before any QCoreApplication or QTest setup, and only at an exact
    // argument count, so the runner's own command lines still reach qExec.
    if (argc == 4 && qstrcmp(argv[1], "--probe") == 0)
        return RunProbe(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 3 && qstrcmp(argv[1], "--exit") == 0)
        return QByteArray(argv[2]).toInt();
    QCoreApplication app(argc, argv);
    TestUsbTestbedLauncher test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_usb_testbed_launcher.moc"
