// printer-status as a program: against files the service would write (printers fine, a
// warning, an error, off-line), against missing, empty and hostile files, in both
// languages, as JSON, and as another user. The exit status always says what was found.
#include "FileContract.h"
#include "RunProgram.h"
#include "TestRoot.h"
#include "ToolFiles.h"
#include "ToolLanguage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The layouts prepare() can build: faults of the printer list file, of a status file and of the
// heartbeat, plus printer states; each has a row in exitStatusAndMessage_data, and several are
// reused by the other tests.
enum Setup
{
    NoList,
    EmptyList,
    ListIsDirectory,
    ListIsFifo,
    ListIsGarbage,
    ListTooLarge,
    ListCountHuge,
    StatusGarbage,
    StatusEmpty,
    StatusIsFifo,
    HeartbeatMissing,
    HeartbeatGarbage,
    HeartbeatOld,
    HeartbeatAhead,
    HeartbeatIsFifo,
    AllFine,
    TonerLow,
    PaperJam,
    PrinterOffline,
    NoPrinters,
    EscapesInName,
    QueuePaused,
};

// Queue of the single listed printer in most cases; the status file fault cases always write under
// this name.
const QString kQueue = QStringLiteral("Office");

ListedPrinter standardPrinter(const QString& name)
{
    // The model in lower case: a supported model outside the KZ family.
    return ToolFiles::network(name, QStringLiteral("varnik kl3310"), QStringLiteral("127.0.0.9"));
}

// QVERIFY2 in a helper only returns from the helper, so a caller that must stop on failure checks
// QTest::currentTestFailed(), as exitStatusAndMessage does.
void writeHeartbeat(const QDateTime& time)
{
    QString error;
    QVERIFY2(FileContract::writeHeartbeat(time, &error), qPrintable(error));
}

// Creates missing parent directories first, then a named pipe where the program expects a regular
// file.
void makeFifo(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
}

// Lays out the installation root for a case.
void prepare(const TestRoot& root, Setup setup)
{
    // Paths of the two files that some cases replace with a directory or a FIFO.
    const QString list = root.cfgDir() + QStringLiteral("printerlist.ini");
    const QString heartbeat = root.cfgDir() + QStringLiteral("service.hb");
    QDir().mkpath(root.cfgDir());
    // Every case but the five heartbeat ones starts with a heartbeat of now; those get theirs in
    // the last switch, or none when it is missing.
    if (setup != HeartbeatMissing && setup != HeartbeatGarbage && setup != HeartbeatOld && setup != HeartbeatAhead
        && setup != HeartbeatIsFifo)
        writeHeartbeat(QDateTime::currentDateTime());

    // The list-file cases end here, before ToolFiles writes any list.
    switch (setup) {
    case NoList:
        return;
    case EmptyList:
        // A zero-byte list is not an empty list of printers: the rows expect "is not a printer
        // list" and exit 3, unlike NoPrinters.
        root.writeFile(QStringLiteral("cfg/printerlist.ini"), QByteArray());
        return;
    case ListIsDirectory:
        QVERIFY(QDir().mkpath(list));
        return;
    case ListIsFifo:
        makeFifo(list);
        return;
    case ListIsGarbage: {
        // 4096 bytes from a fixed arithmetic pattern, with no INI structure in them.
        QByteArray garbage;
        for (int i = 0; i < 4096; ++i)
            garbage.append(static_cast<char>((i * 7919) & 0xff));
        root.writeFile(QStringLiteral("cfg/printerlist.ini"), garbage);
        return;
    }
    case ListTooLarge:
        // A single Name of 2 MiB (2 * 1024 * 1024 bytes), which the rows expect to be refused as
        // too large.
        root.writeFile(QStringLiteral("cfg/printerlist.ini"),
                       "[Main]\nCount=1\n[printer_0]\nName=" + QByteArray(2 * 1024 * 1024, 'x') + "\n");
        return;
    case ListCountHuge:
        // Count claims 2147483647 entries, the largest int, while only one is present; that real
        // Office entry gets a ready status file, so the reported fault comes from the claimed
        // entries.
        root.writeFile(QStringLiteral("cfg/printerlist.ini"),
                       "[Main]\nCount=2147483647\n[printer_0]\nName=Office\nModel=varnik kl3310\nConnectType=2\n"
                       "Port=127.0.0.9\nURI=socket://127.0.0.9:9100\n");
        ToolFiles::writeStatusFile(kQueue, ToolFiles::standardStatus("state=ready\ntoner=5000"));
        return;
    default:
        break;
    }

    // Writes a list with no printers rather than no file, which the rows expect to give OK with
    // exit 0.
    if (setup == NoPrinters) {
        ToolFiles::writePrinterList({});
        return;
    }
    // The name carries terminal escape and bell control bytes; exitStatusAndMessage checks that
    // none of them reach standard output and that --check still prints one line.
    const QString queue = setup == EscapesInName ? QStringLiteral("Evil\x1b]0;owned\x07\x1b[2J") : kQueue;
    ListedPrinter listed = standardPrinter(queue);
    // A stopped queue on a ready printer, which the rows expect as a warning, exit 1.
    if (setup == QueuePaused)
        listed.queueState = QStringLiteral("stopped");
    ToolFiles::writePrinterList({listed});
    switch (setup) {
    case StatusGarbage:
        // The explicit length 9 keeps the leading NUL byte; without it the array would be cut at
        // that byte and come out empty.
        ToolFiles::writeStatusFile(kQueue, QByteArray("\x00\x01garbage", 9));
        break;
    case StatusEmpty:
        ToolFiles::writeStatusFile(kQueue, QByteArray());
        break;
    case StatusIsFifo:
        // The FIFO takes the place of Office's status file, named after the queue with .dat in the
        // cfg directory.
        makeFifo(root.cfgDir() + kQueue + QStringLiteral(".dat"));
        break;
    case PrinterOffline:
        break;  // no status file: the service has no reply of the printer
    case TonerLow:
        // Toner 800 against the 5000 of the ready cases; the row expects a toner-low warning and
        // exit 1.
        ToolFiles::writeStatusFile(queue, ToolFiles::standardStatus("state=printing\nwarnings=0x110D\ntoner=800"));
        break;
    case PaperJam:
        ToolFiles::writeStatusFile(queue, ToolFiles::standardStatus("state=ready\nerrors=0x11B0\ntoner=5000"));
        break;
    default:
        // Ready with toner 5000 for the remaining cases, the heartbeat ones included, so their
        // verdict comes from the heartbeat alone.
        ToolFiles::writeStatusFile(queue, ToolFiles::standardStatus("state=ready\ntoner=5000"));
        break;
    }
    switch (setup) {
    case HeartbeatGarbage:
        // Bytes that are neither text nor a timestamp; the rows expect "cannot be read" and exit
        // 3.
        root.writeFile(QStringLiteral("cfg/service.hb"), QByteArray("\xff\xfe[2026-13-45 99:99]"));
        break;
    case HeartbeatOld:
        // 20 seconds in the past: the rows expect "20 seconds ago" with exit 2, and nothing on
        // standard error because the file itself is readable.
        writeHeartbeat(QDateTime::currentDateTime().addSecs(-20));
        break;
    case HeartbeatAhead:
        // An hour ahead of the local clock, which the rows expect as exit 3 rather than as a fresh
        // heartbeat.
        writeHeartbeat(QDateTime::currentDateTime().addSecs(3600));
        break;
    case HeartbeatIsFifo:
        makeFifo(heartbeat);
        break;
    default:
        break;
    }
}

// A home of the test's own: the language a user chose for printer-tool is stored there.
QProcessEnvironment statusEnvironment()
{
    // Static, so one empty home serves every run in the process and is removed only at exit; no
    // language choice is stored in it, which leaves the locale to decide.
    static QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    // With XDG_CONFIG_HOME unset, configuration is looked up under HOME/.config, the place
    // language() stores a choice.
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    return env;
}

// LANG defaults to C, which language_data shows selects Chinese; that is why the expected --check
// lines are Chinese while the standard-error texts checked in the plain run are English.
ProgramResult runStatus(const QStringList& args, const QString& lang = QStringLiteral("C"))
{
    QProcessEnvironment env = statusEnvironment();
    // LC_ALL and LC_MESSAGES would override LANG, as the "LC_ALL wins" row shows, so they are
    // removed from the inherited environment.
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    env.insert(QStringLiteral("LANG"), lang);
    // Waits at most 15000 ms for the program to end.
    return runProgram(builtProgram(QStringLiteral("printer-status")), args, 15000, env);
}

}  // namespace

class TestPrinterStatus : public QObject
{
    Q_OBJECT

private slots:
    void exitStatusAndMessage_data();
    void exitStatusAndMessage();
    void language_data();
    void language();
    void jsonOfBothFamiliesWithDetails();
    void detailsLines();
    void usageErrors_data();
    void usageErrors();
    void worksAsAnotherUser_data();
    void worksAsAnotherUser();
};

void TestPrinterStatus::exitStatusAndMessage_data()
{
    // The exit statuses the rows expect: 0 for OK, 1 for a warning, 2 for critical, 3 for a list
    // or status file that cannot be used, for a heartbeat that cannot be read or is ahead, and for
    // usage errors.
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("checkText");   // in the --check line
    QTest::addColumn<QString>("errorText");   // on standard error of the plain run; empty: none

    const QString noList = QStringLiteral("no printer list");
    const QString notList = QStringLiteral("is not a printer list");
    const QString notRegular = QStringLiteral("is not a regular file");
    const QString undecodable = QStringLiteral("cannot be decoded");
    QTest::newRow("no list file") << int(NoList) << 3 << noList << noList;
    QTest::newRow("empty list file") << int(EmptyList) << 3 << notList << notList;
    QTest::newRow("list is a directory") << int(ListIsDirectory) << 3 << notRegular << notRegular;
    QTest::newRow("list is a FIFO") << int(ListIsFifo) << 3 << notRegular << notRegular;
    QTest::newRow("list is garbage") << int(ListIsGarbage) << 3 << notList << notList;
    QTest::newRow("list too large") << int(ListTooLarge) << 3 << QStringLiteral("too large") << QStringLiteral("too large");
    // The count is capped; the entries it claims beyond the file have no name.
    QTest::newRow("list count huge") << int(ListCountHuge) << 3 << QString::fromUtf8("状态文件无法解析") << undecodable;
    QTest::newRow("status file garbage") << int(StatusGarbage) << 3 << QString::fromUtf8("Office: 状态文件无法解析") << undecodable;
    QTest::newRow("status file empty") << int(StatusEmpty) << 3 << QString::fromUtf8("Office: 状态文件无法解析") << undecodable;
    QTest::newRow("status file is a FIFO") << int(StatusIsFifo) << 3 << QString::fromUtf8("Office: 状态文件无法解析") << undecodable;
    // A missing heartbeat is critical, exit 2, while one that cannot be read is exit 3.
    QTest::newRow("heartbeat missing") << int(HeartbeatMissing) << 2 << QString::fromUtf8("服务心跳：缺失")
                                       << QStringLiteral("no heartbeat file");
    QTest::newRow("heartbeat garbage") << int(HeartbeatGarbage) << 3 << QString::fromUtf8("服务心跳：无法读取")
                                       << QStringLiteral("cannot be read");
    QTest::newRow("heartbeat is a FIFO") << int(HeartbeatIsFifo) << 3 << QString::fromUtf8("服务心跳：无法读取")
                                         << QStringLiteral("cannot be read");
    // An old heartbeat is a verdict, not a file problem, so nothing is expected on standard error.
    QTest::newRow("heartbeat 20 s old") << int(HeartbeatOld) << 2 << QString::fromUtf8("服务心跳：20 秒前") << QString();
    QTest::newRow("heartbeat an hour ahead") << int(HeartbeatAhead) << 3 << QString::fromUtf8("比本机时钟超前") << QString();
    QTest::newRow("all fine") << int(AllFine) << 0 << QString::fromUtf8("PRINTERS OK - 1 台打印机正常") << QString();
    QTest::newRow("no printers") << int(NoPrinters) << 0 << QString::fromUtf8("PRINTERS OK - 没有打印机") << QString();
    QTest::newRow("toner low") << int(TonerLow) << 1 << QString::fromUtf8("PRINTERS WARNING - Office: 碳粉不足") << QString();
    QTest::newRow("paper jam") << int(PaperJam) << 2 << QString::fromUtf8("PRINTERS CRITICAL - Office: 设备内卡纸") << QString();
    QTest::newRow("printer off-line") << int(PrinterOffline) << 2 << QString::fromUtf8("PRINTERS CRITICAL - Office: 脱机") << QString();
    // Jobs pile up in a stopped queue.
    QTest::newRow("queue paused") << int(QueuePaused) << 1 << QString::fromUtf8("PRINTERS WARNING - Office: 就绪（队列已暂停）")
                                  << QString();
    // Exit 0: the control bytes change only what may be printed, not the verdict.
    QTest::newRow("escapes in the queue name") << int(EscapesInName) << 0 << QStringLiteral("PRINTERS OK") << QString();
}

void TestPrinterStatus::exitStatusAndMessage()
{
    QFETCH(int, setup);
    QFETCH(int, status);
    QFETCH(QString, checkText);
    QFETCH(QString, errorText);
    TestRoot root;
    QVERIFY(root.isValid());
    // prepare runs QVERIFYs of its own, which only return from prepare, hence the check that
    // follows.
    prepare(root, static_cast<Setup>(setup));
    if (QTest::currentTestFailed())
        return;

    // --check prints a single line and exits with the verdict.
    const ProgramResult check = runStatus({QStringLiteral("--check")});
    QVERIFY2(check.finished, "printer-status --check did not end");
    const QString line = QString::fromUtf8(check.out);
    QCOMPARE(check.exitCode, status);
    QVERIFY2(line.contains(checkText), qPrintable(line));
    QCOMPARE(line.count(QLatin1Char('\n')), 1);  // one line, also with outside text in it
    // Neither ESC (0x1b) nor BEL (0x07) may pass to output, which the EscapesInName case tests.
    QVERIFY2(!check.out.contains('\x1b') && !check.out.contains('\x07'), check.out);

    // Every mode exits with the verdict; file problems go to standard error.
    const ProgramResult plain = runStatus({});
    QVERIFY(plain.finished);
    QCOMPARE(plain.exitCode, status);
    QVERIFY2(!plain.out.contains('\x1b') && !plain.out.contains('\x07'), plain.out);
    if (errorText.isEmpty())
        QVERIFY2(plain.err.isEmpty(), plain.err);
    else
        QVERIFY2(QString::fromUtf8(plain.err).contains(errorText), plain.err);

    // The JSON form must parse even for broken files and must repeat the exit status as
    // check.status.
    const ProgramResult json = runStatus({QStringLiteral("--json")});
    QVERIFY(json.finished);
    QCOMPARE(json.exitCode, status);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json.out, &parseError);
    QVERIFY2(parseError.error == QJsonParseError::NoError, qPrintable(parseError.errorString()));
    QCOMPARE(doc.object().value(QStringLiteral("check")).toObject().value(QStringLiteral("status")).toInt(), status);
}

void TestPrinterStatus::language_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<int>("storedChoice");  // -1: none stored
    QTest::addColumn<QString>("expected");
    // The paper jam text with its remedy, in Chinese and in English; each run uses the PaperJam
    // case.
    const QString zh = QString::fromUtf8("设备内卡纸：请拉出纸张");
    const QString en = QStringLiteral("Paper jam inside: Pull out the paper");
    // C, C.UTF-8, POSIX and an unset LANG give Chinese; of the named locales only zh_CN does,
    // de_DE falls to English.
    QTest::newRow("C") << QStringLiteral("C") << QString() << -1 << zh;
    QTest::newRow("C.UTF-8") << QStringLiteral("C.UTF-8") << QString() << -1 << zh;
    QTest::newRow("POSIX") << QStringLiteral("POSIX") << QString() << -1 << zh;
    QTest::newRow("unset") << QString() << QString() << -1 << zh;
    QTest::newRow("zh_CN") << QStringLiteral("zh_CN.UTF-8") << QString() << -1 << zh;
    QTest::newRow("en_US") << QStringLiteral("en_US.UTF-8") << QString() << -1 << en;
    QTest::newRow("de_DE") << QStringLiteral("de_DE.UTF-8") << QString() << -1 << en;
    QTest::newRow("LC_ALL wins") << QStringLiteral("zh_CN.UTF-8") << QStringLiteral("en_GB.UTF-8") << -1 << en;
    // The language chosen in printer-tool's settings wins over the locale, as in the tool.
    QTest::newRow("chosen English") << QStringLiteral("C") << QString() << int(LanguageChoice::English) << en;
    QTest::newRow("chosen Chinese") << QStringLiteral("en_US.UTF-8") << QString() << int(LanguageChoice::Chinese) << zh;
    // FollowSystem hands the choice back to the locale, here English.
    QTest::newRow("chosen to follow") << QStringLiteral("en_US.UTF-8") << QString() << int(LanguageChoice::FollowSystem) << en;
}

void TestPrinterStatus::language()
{
    QFETCH(QString, lang);
    QFETCH(QString, lcAll);
    QFETCH(int, storedChoice);
    QFETCH(QString, expected);
    TestRoot root;
    prepare(root, PaperJam);
    // A home of its own per row, so a choice stored for one row does not reach the next.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    if (storedChoice >= 0) {
        // The file sits where printer-tool keeps its settings, under HOME/.config because
        // XDG_CONFIG_HOME is removed; sync() writes it to disk before the program starts.
        QSettings settings(home.filePath(QStringLiteral(".config/varnik-printer-r260/printer-tool.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Language"), storedChoice);
        settings.sync();
    }
    // All four locale variables are removed, LANGUAGE included, so only the row's LANG and LC_ALL
    // decide.
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        env.remove(QLatin1String(name));
    if (!lang.isEmpty())
        env.insert(QStringLiteral("LANG"), lang);
    if (!lcAll.isEmpty())
        env.insert(QStringLiteral("LC_ALL"), lcAll);
    const ProgramResult run = runProgram(builtProgram(QStringLiteral("printer-status")), {}, 15000, env);
    // Exit 2 in every row: the language changes the words, not the verdict.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(QString::fromUtf8(run.out).contains(expected), run.out);
}

void TestPrinterStatus::jsonOfBothFamiliesWithDetails()
{
    TestRoot root;
    // A heartbeat 3 s old, so age_seconds must be at least 3.
    writeHeartbeat(QDateTime::currentDateTime().addSecs(-3));
    // Quote, backslash, line feed, tab and a 0x01 byte: the JSON output must escape each one and
    // give the name back unchanged.
    const QString hostile = QStringLiteral("Q\"\\\n\t\x01");
    ToolFiles::writePrinterList({standardPrinter(hostile),
                                 ToolFiles::network(QStringLiteral("Front"), QStringLiteral("Varnik KL3310"),
                                                    QStringLiteral("127.0.0.10"))});
    // The queue name holds a line feed: the list file keeps it, the status file name too.
    ToolFiles::writeStatusFile(hostile, ToolFiles::standardStatus("state=printing\nerrors=0x11B0\nwarnings=0x110D\ntoner=4321"));
    ToolFiles::writeStatusFile(QStringLiteral("Front"), ToolFiles::kzStatus("state=ready\ntoner=7"));

    // --details adds the details object; en_US makes the texts English so they can be compared as
    // written here.
    const ProgramResult run = runStatus({QStringLiteral("--json"), QStringLiteral("--details")},
                                        QStringLiteral("en_US.UTF-8"));
    // Exit 2 comes from the jam on the first printer.
    QCOMPARE(run.exitCode, 2);
    const QJsonObject doc = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(doc.value(QStringLiteral("language")).toString(), QStringLiteral("en"));
    QCOMPARE(doc.value(QStringLiteral("list")).toString(), QStringLiteral("read"));
    const QJsonObject heartbeat = doc.value(QStringLiteral("heartbeat")).toObject();
    QCOMPARE(heartbeat.value(QStringLiteral("status")).toString(), QStringLiteral("read"));
    QVERIFY(heartbeat.value(QStringLiteral("age_seconds")).toDouble() >= 3.0);

    const QJsonArray printers = doc.value(QStringLiteral("printers")).toArray();
    QCOMPARE(printers.size(), 2);
    const QJsonObject standard = printers.at(0).toObject();
    QCOMPARE(standard.value(QStringLiteral("queue")).toString(), hostile);
    QCOMPARE(standard.value(QStringLiteral("connection")).toString(), QStringLiteral("network"));
    QCOMPARE(standard.value(QStringLiteral("connection_text")).toString(), QStringLiteral("Network(127.0.0.9)"));
    QCOMPARE(standard.value(QStringLiteral("online")).toBool(), true);
    // The state stays "printing" while the text shown is the jam: the error takes precedence over
    // the state in "shown".
    QCOMPARE(standard.value(QStringLiteral("state")).toInt(), int(PRINTER_STATUS_PRINTING));
    QCOMPARE(standard.value(QStringLiteral("state_text")).toString(), QStringLiteral("Printing"));
    QCOMPARE(standard.value(QStringLiteral("shown")).toString(), QStringLiteral("Paper jam inside"));
    // The standard reply's toner is in hundredths of a percent: 4321 gives 43.21, as 800 gives
    // 8.00% in detailsLines.
    QCOMPARE(standard.value(QStringLiteral("toner_percent")).toDouble(), 43.21);
    const QJsonObject jam = standard.value(QStringLiteral("errors")).toArray().at(0).toObject();
    QCOMPARE(jam.value(QStringLiteral("code")).toInt(), int(ERROR_PAPER_JAM_INSIDE));
    QCOMPARE(jam.value(QStringLiteral("remedy")).toString(), QStringLiteral("Pull out the paper"));
    const QJsonObject low = standard.value(QStringLiteral("warnings")).toArray().at(0).toObject();
    QCOMPARE(low.value(QStringLiteral("code")).toInt(), int(ERROR_TONER_LOW));
    QCOMPARE(low.value(QStringLiteral("remedy")).toString(), QStringLiteral("Replace the toner cartridge"));
    const QJsonObject details = standard.value(QStringLiteral("details")).toObject();
    // The serial and page count are not in the status text written above, so they come from the
    // rest of the reply that standardStatus builds.
    QCOMPARE(details.value(QStringLiteral("serial")).toString(), QStringLiteral("SIM0000001"));
    QCOMPARE(details.value(QStringLiteral("printer_pages")).toInt(), 1234);
    QVERIFY(details.contains(QStringLiteral("drum_rotations")));
    QVERIFY(details.contains(QStringLiteral("waste_toner")));

    // Front's reply is written with kzStatus; its toner=7 is already a percentage, 7.0.
    const QJsonObject kz = printers.at(1).toObject();
    QCOMPARE(kz.value(QStringLiteral("toner_percent")).toDouble(), 7.0);
    QCOMPARE(kz.value(QStringLiteral("state_text")).toString(), QStringLiteral("Ready"));
    // A KZ reply carries no counters, serial or firmware: they are left out, not shown as 0.
    const QJsonObject kzDetails = kz.value(QStringLiteral("details")).toObject();
    QVERIFY(!kzDetails.contains(QStringLiteral("printer_pages")));
    QVERIFY(!kzDetails.contains(QStringLiteral("serial")));
}

void TestPrinterStatus::detailsLines()
{
    TestRoot root;
    // TonerLow: printing with a toner warning and toner 800, exit 1.
    prepare(root, TonerLow);
    // The run without --details, kept for the comparison at the end.
    const ProgramResult plain = runStatus({});
    const ProgramResult details = runStatus({QStringLiteral("--details")});
    QCOMPARE(details.exitCode, 1);
    const QStringList lines = QString::fromUtf8(details.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Header, the printer, its details, the heartbeat.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("Office")), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(1).contains(QString::fromUtf8("网络(127.0.0.9)")), qPrintable(lines.at(1)));
    // Toner 800 hundredths of a percent shown as 8.00%.
    QVERIFY2(lines.at(1).contains(QStringLiteral("8.00%")), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(1).contains(QString::fromUtf8("正在打印(碳粉不足)")), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(1).contains(QString::fromUtf8("[警告] 碳粉不足：请更换碳粉盒")), qPrintable(lines.at(1)));
    // The third line is the details line, with the serial number and the printer's page count.
    QVERIFY2(lines.at(2).contains(QString::fromUtf8("序列号：SIM0000001")), qPrintable(lines.at(2)));
    QVERIFY2(lines.at(2).contains(QString::fromUtf8("打印机页数：1234")), qPrintable(lines.at(2)));
    QVERIFY2(lines.at(3).startsWith(QString::fromUtf8("服务心跳：")), qPrintable(lines.at(3)));
    // Without --details the same lines less the details.
    QCOMPARE(QString::fromUtf8(plain.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({lines.at(0), lines.at(1), lines.at(3)}));
}

void TestPrinterStatus::usageErrors_data()
{
    // Usage errors exit 3 with nothing on standard output and the usage text on standard error.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << QStringLiteral("unknown argument: --bogus");
    // --json and --check each choose the whole output, so together they are refused.
    QTest::newRow("json and check") << QStringList{QStringLiteral("--json"), QStringLiteral("--check")}
                                    << QStringLiteral("cannot be combined");
}

void TestPrinterStatus::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    TestRoot root;
    prepare(root, AllFine);
    const ProgramResult run = runStatus(args);
    QCOMPARE(run.exitCode, 3);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err);
    QVERIFY(run.err.contains("usage: printer-status"));
}

void TestPrinterStatus::worksAsAnotherUser_data()
{
    // Rows say whether the list file stays readable by others, the expected exit status and text
    // in the --check line.
    QTest::addColumn<bool>("listReadable");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("files readable") << true << 2 << QString::fromUtf8("Office: 设备内卡纸");
    QTest::newRow("list file private") << false << 3 << QStringLiteral("cannot read");
}

void TestPrinterStatus::worksAsAnotherUser()
{
    QFETCH(bool, listReadable);
    QFETCH(int, status);
    QFETCH(QString, text);
    // Only root can start the program under another uid, so other users skip this test.
    if (geteuid() != 0)
        QSKIP("needs root to run the program as another user");
    const passwd* nobody = getpwnam("nobody");
    QVERIFY(nobody != nullptr);
    TestRoot root;
    prepare(root, PaperJam);
    // 0600 on the root-owned list leaves nobody unable to read it, which the row expects as exit 3
    // with "cannot read".
    if (!listReadable)
        QVERIFY(chmod(QFile::encodeName(root.cfgDir() + QStringLiteral("printerlist.ini")).constData(), 0600) == 0);
    // The temporary root is private to the test; an installed root is readable by all.
    QVERIFY(chmod(QFile::encodeName(QDir::cleanPath(root.root() + QStringLiteral("/.."))).constData(), 0755) == 0);
    // The parent and the root both need 0755 so that nobody can walk down into cfg.
    QVERIFY(chmod(QFile::encodeName(root.root()).constData(), 0755) == 0);

    ProgramRunner run(builtProgram(QStringLiteral("printer-status")));
    run.setUser(nobody->pw_uid, nobody->pw_gid);
    // "/" as the working directory, one that nobody can enter, unlike the test's own.
    run.setWorkingDirectory(QStringLiteral("/"));
    QProcessEnvironment env = root.programEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // No display and a home that does not exist: the program must run with no session and no user
    // settings.
    env.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
    // LANG=C gives Chinese, as the "files readable" row expects.
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    run.setEnvironment(env);
    run.setChannelMode(QProcess::SeparateChannels);
    QVERIFY(run.start({QStringLiteral("--check")}));
    QVERIFY(run.waitForFinished(15000));
    QCOMPARE(run.exitCode(), status);
    const QString output = QString::fromUtf8(run.readOutput());
    QVERIFY2(output.contains(text), qPrintable(output));
}

QTEST_GUILESS_MAIN(TestPrinterStatus)
#include "tst_printer_status.moc"
