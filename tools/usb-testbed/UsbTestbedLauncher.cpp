/*
 * Runs a command inside a umockdev testbed of emulated printers and keeps a control directory in
 * step with it. Start adds every printer, loads each .conf once, installs the request observer,
 * starts a 100 ms timer that re-reads changed .conf files, writes ready with the testbed root,
 * then launches the child with LD_PRELOAD and UMOCKDEV_DIR set for the testbed. The observer runs
 * on the handler's thread and updates per-printer counters, .cancel.log and .stats under
 * m_recordMutex. SIGTERM and SIGINT reach the child through a self-pipe read on the event loop,
 * and the child's end stops the timer and emits SgnFinished.
 */
#include "UsbTestbedLauncher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Polling period for .conf changes, so a change is picked up within about this many milliseconds.
constexpr int kReloadIntervalMs = 100;
// Self-pipe: OnSignal writes to the write end and a QSocketNotifier watches the read end. Both
// stay -1 until InstallSignalForwarding succeeds, so a signal before then is dropped.
int s_signalPipe[2] = {-1, -1};

// Does only async-signal-safe work: one byte holding the signal number goes into the non-blocking
// pipe, and a full pipe drops the byte. errno is restored so the interrupted code sees its own
// value.
void OnSignal(int sig)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    if (s_signalPipe[1] >= 0) {
        const ssize_t ignored = ::write(s_signalPipe[1], &byte, 1);
        Q_UNUSED(ignored);
    }
    errno = saved;
}

void PrintError(const QString& text)
{
    std::fprintf(stderr, "usb-testbed: %s\n", qPrintable(text));
}

bool IsCancel(const QByteArray& setup)
{
    // Counts as a cancel only when the first two setup bytes are 0xA1 and 0x34. Packets shorter
    // than two bytes never match.
    return setup.size() >= 2 && static_cast<quint8>(setup.at(0)) == 0xA1 && static_cast<quint8>(setup.at(1)) == 0x34;
}

}  // namespace

bool UsbTestbedLauncher::ParsePrinterSpec(const QString& text, PrinterSpec* spec)
{
    // Accepts hex ids of one to four digits, a serial of 1 to 60 printable non-space ASCII
    // characters, and a word-character family name. For example, "300e:30a2/SN0001=std" gives vid
    // 0x300e, pid 0x30a2 and serial SN0001.
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9A-Fa-f]{1,4}):([0-9A-Fa-f]{1,4})/([\\x21-\\x7e]{1,60})=(\\w+)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    PrinterSpec parsed;
    // The regex has already ensured at most four hex digits, so the conversion cannot fail or
    // exceed 16 bits.
    parsed.vid = static_cast<quint16>(match.captured(1).toUInt(nullptr, 16));
    parsed.pid = static_cast<quint16>(match.captured(2).toUInt(nullptr, 16));
    parsed.strSerial = match.captured(3);
    if (parsed.strSerial.contains(QLatin1Char('/')) || parsed.strSerial.contains(QLatin1Char('\\'))
        || parsed.strSerial.startsWith(QLatin1Char('.')))
        return false;  // the serial names files in the control directory
    // On any failure *spec is left untouched.
    if (!ParsePrinterFamily(match.captured(4), &parsed.family))
        return false;
    *spec = parsed;
    return true;
}

UsbTestbedLauncher::UsbTestbedLauncher(QObject* parent)
    : QObject(parent)
{
    connect(&m_reloadTimer, &QTimer::timeout, this, &UsbTestbedLauncher::SlotReloadControlFiles);
    connect(&m_child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &UsbTestbedLauncher::SlotChildFinished);
}

UsbTestbedLauncher::~UsbTestbedLauncher()
{
    // Clears the observer so no request reaching the testbed afterwards calls OnRequest on a
    // launcher being destroyed.
    m_testbed.setRequestObserver(nullptr);
    // Gives the child three seconds to exit after SIGTERM, then kills it and waits up to one more
    // second.
    if (m_child.state() != QProcess::NotRunning) {
        m_child.terminate();
        if (!m_child.waitForFinished(3000)) {
            m_child.kill();
            m_child.waitForFinished(1000);
        }
    }
}

QString UsbTestbedLauncher::FilePath(const Printer& printer, const QString& suffix) const
{
    // The serial goes straight into the file name, which is why ParsePrinterSpec rejects slashes
    // and a leading dot.
    return m_strControlDir + QLatin1Char('/') + printer.spec.strSerial + suffix;
}

bool UsbTestbedLauncher::Start(const QString& controlDir, const QList<PrinterSpec>& printers,
                               const QStringList& command)
{
    if (!m_testbed.isValid()) {
        PrintError(m_testbed.lastError());
        return false;
    }
    if (command.isEmpty()) {
        PrintError(QStringLiteral("no command to run"));
        return false;
    }
    m_strControlDir = QDir(controlDir).absolutePath();
    if (!QDir().mkpath(m_strControlDir)) {
        PrintError(QStringLiteral("cannot create %1").arg(m_strControlDir));
        return false;
    }
    // Removes a stale ready file first, so a watcher never takes ready from an earlier run as a
    // sign that these printers exist.
    QFile::remove(m_strControlDir + QStringLiteral("/ready"));

    for (const PrinterSpec& spec : printers) {
        Printer printer;
        printer.spec = spec;
        // OnRequest treats the testbed index as a position in m_printers, so printers are added
        // and appended in the same order.
        printer.iIndex = m_testbed.addPrinter(spec.vid, spec.pid, spec.strSerial, spec.family);
        if (printer.iIndex < 0) {
            PrintError(QStringLiteral("printer %1: %2").arg(spec.strSerial, m_testbed.lastError()));
            return false;
        }
        // Clears logs and stats from an earlier run; the .conf file is kept because it is the
        // input.
        QFile::remove(FilePath(printer, QStringLiteral(".cancel.log")));
        QFile::remove(FilePath(printer, QStringLiteral(".stats")));
        m_printers.push_back(printer);
    }
    // Loads every .conf before the observer and the timer start, so the printers report their
    // configured status from the first request.
    SlotReloadControlFiles();
    m_testbed.setRequestObserver([this](int index, const QByteArray& setup) { OnRequest(index, setup); });
    m_reloadTimer.start(kReloadIntervalMs);

    QFile ready(m_strControlDir + QStringLiteral("/ready"));
    if (!ready.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        PrintError(QStringLiteral("cannot write %1").arg(ready.fileName()));
        return false;
    }
    // ready holds the testbed root directory followed by a newline.
    ready.write(m_testbed.rootDir().toLocal8Bit() + '\n');
    ready.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString preload = QString::fromLocal8Bit(UsbPrinterTestbed::PreloadLibrary());
    const QString oldPreload = env.value(QStringLiteral("LD_PRELOAD"));
    // Keeps an existing LD_PRELOAD. If the umockdev library is not already listed, it is appended
    // with a space separator, e.g. "libA.so" becomes "libA.so <preload>".
    if (oldPreload.contains(preload))
        preload = oldPreload;
    else if (!oldPreload.isEmpty())
        preload = oldPreload + QLatin1Char(' ') + preload;
    env.insert(QStringLiteral("LD_PRELOAD"), preload);
    env.insert(QStringLiteral("UMOCKDEV_DIR"), m_testbed.rootDir());
    m_child.setProcessEnvironment(env);
    // The child shares this process's stdin, stdout and stderr.
    m_child.setProcessChannelMode(QProcess::ForwardedChannels);
    m_child.setInputChannelMode(QProcess::ForwardedInputChannel);
    m_child.setProgram(command.first());
    m_child.setArguments(command.mid(1));
    m_child.start();
    if (!m_child.waitForStarted(5000)) {
        PrintError(QStringLiteral("cannot start %1: %2").arg(command.first(), m_child.errorString()));
        return false;
    }
    return true;
}

bool UsbTestbedLauncher::InstallSignalForwarding()
{
    // O_NONBLOCK makes both the handler's write and the drain loop's read return at once instead
    // of blocking.
    if (::pipe2(s_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    m_signalNotifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, &UsbTestbedLauncher::SlotSignalReceived);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SA_RESTART keeps interrupted system calls going. The handlers are installed only after the
    // notifier exists, so no byte is written unobserved.
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

void UsbTestbedLauncher::SlotSignalReceived()
{
    unsigned char sig = 0;
    // Drains every pending byte and forwards each signal to the child. A signal that arrives while
    // no child process exists (pid 0) is dropped.
    while (::read(s_signalPipe[0], &sig, 1) == 1) {
        const qint64 pid = m_child.processId();
        if (pid > 0)
            ::kill(static_cast<pid_t>(pid), sig);
    }
}

void UsbTestbedLauncher::SlotChildFinished(int exitCode, QProcess::ExitStatus status)
{
    // Stops polling first so no .conf reload follows the child's end. A child ended by SIGTERM
    // (15) makes this program report 143.
    m_reloadTimer.stop();
    // A child ended by a signal reports that signal as its code.
    emit SgnFinished(status == QProcess::CrashExit ? 128 + exitCode : exitCode);
}

void UsbTestbedLauncher::SlotReloadControlFiles()
{
    for (Printer& printer : m_printers)
        ReloadControlFile(printer);
}

void UsbTestbedLauncher::ReloadControlFile(Printer& printer)
{
    const QFileInfo info(FilePath(printer, QStringLiteral(".conf")));
    const bool bExists = info.exists();
    const QDateTime modified = bExists ? info.lastModified() : QDateTime();
    // Reloads only when the file appears, disappears or gets a new modification time. A missing
    // file compares as an invalid QDateTime.
    if (bExists == printer.bHadFile && modified == printer.lastModified)
        return;
    printer.bHadFile = bExists;
    printer.lastModified = modified;

    QByteArray text;
    QFile file(info.filePath());
    // A missing or unreadable file sends empty text, which restores the defaults. At most 64 KiB
    // is read.
    if (bExists && file.open(QIODevice::ReadOnly))
        text = file.read(64 * 1024);
    m_testbed.setControlText(printer.iIndex, text);
}

void UsbTestbedLauncher::OnRequest(int index, const QByteArray& setup)
{
    // Runs on the testbed's handler thread, so counters and files are touched only under
    // m_recordMutex.
    QMutexLocker locker(&m_recordMutex);
    // Indices outside the launcher's printer list are ignored.
    if (index < 0 || index >= static_cast<int>(m_printers.size()))
        return;
    Printer& printer = m_printers[static_cast<size_t>(index)];
    if (IsCancel(setup)) {
        ++printer.iCancels;
        QFile log(FilePath(printer, QStringLiteral(".cancel.log")));
        if (log.open(QIODevice::Append))
            log.write(setup.toHex() + '\n');
    } else {
        // Every other printer request counts as a status request.
        ++printer.iRequests;
    }
    // QSaveFile writes to a temporary file and renames it on commit, so a reader never sees a
    // half-written .stats.
    QSaveFile stats(FilePath(printer, QStringLiteral(".stats")));
    if (stats.open(QIODevice::WriteOnly)) {
        stats.write(QStringLiteral("requests=%1\ncancels=%2\n").arg(printer.iRequests).arg(printer.iCancels).toUtf8());
        stats.commit();
    }
}
