/*
 * Keeps the printer list behind the metrics file and rewrites the file under one mutex. heartbeat
 * replaces the list from the manager's entries, and printerPassed records one worker's pass.
 * Entries are matched by FileContract::isSamePrinter, so a printer's state and last reply time
 * carry over between heartbeats. A write failure goes to EventLog's rate-limited path.
 */
#include "ServiceMetrics.h"

#include "EventLog.h"
#include "FileContract.h"

#include <QDir>

namespace {

const QString kOption = QStringLiteral("--metrics-dir");

}  // namespace

QString ServiceMetrics::dirRequested(const QStringList& arguments, const QProcessEnvironment& env)
{
    QString dir;
    // Skips argv[0] and accepts both "--metrics-dir DIR" and "--metrics-dir=DIR"; the last one
    // given wins, and a bare option at the end is ignored.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        if (arg == kOption && i + 1 < arguments.size())
            dir = arguments.at(++i);
        else if (arg.startsWith(kOption + QLatin1Char('=')))
            dir = arg.mid(kOption.size() + 1);
    }
    if (dir.isEmpty())
        dir = env.value(QStringLiteral("VARNIK_METRICS_DIR"));
    // The environment is read only when no option gave a directory. A relative path becomes
    // absolute against the current directory; no directory at all gives a null string.
    return dir.isEmpty() ? QString() : QDir(dir).absolutePath();
}

ServiceMetrics::ServiceMetrics(const QString& dir)
    : m_file(dir)
{
}

void ServiceMetrics::heartbeat(const QList<stPrinterManager>& printers, const QDateTime& time)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<PrinterMetrics> now;
    for (const stPrinterManager& entry : printers) {
        PrinterMetrics printer{entry.stInfo, entry.stState, QDateTime()};
        for (const PrinterMetrics& known : qAsConst(m_printers)) {
            // A known printer keeps the state its worker last reported with its reply.
            if (FileContract::isSamePrinter(known.info, entry.stInfo)) {
                printer.state = known.state;
                printer.lastReply = known.lastReply;
                break;
            }
        }
        now.append(printer);
    }
    // Printers missing from this heartbeat drop out, and every heartbeat writes the file.
    m_printers = now;
    m_heartbeat = time;
    writeLocked();
}

void ServiceMetrics::printerPassed(const stPrinterInfo& info, const stPrinterState& state, bool replied,
                                   const QDateTime& time)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (PrinterMetrics& printer : m_printers) {
        if (!FileContract::isSamePrinter(printer.info, info))
            continue;
        const bool firstReply = replied && !printer.lastReply.isValid();
        const bool changed = checkStatusChange(printer.state, state);
        printer.state = state;
        if (replied)
            printer.lastReply = time;
        // Only a change as checkStatusChange judges it, or the first reply, rewrites the file;
        // otherwise the reply time waits in memory for the next write.
        if (changed || firstReply)
            writeLocked();
        return;
    }
    // A printer that the last heartbeat did not list yet appears with the next one.
}

void ServiceMetrics::writeLocked()
{
    // Callers hold m_mutex. The key is per path, so EventLog holds back repeats of this file's
    // failure, and a success prints the recovery when Recovered reports the key.
    const QString key = QStringLiteral("metrics:") + m_file.path();
    QString error;
    if (!m_file.write(m_printers, m_heartbeat, &error)) {
        EventLog::WriteLimited(key, EventLog::Level::Error,
                               QStringLiteral("cannot write %1: %2").arg(m_file.path(), error));
        return;
    }
    if (EventLog::Recovered(key))
        EventLog::Write(EventLog::Level::Info, QStringLiteral("%1 written again").arg(m_file.path()));
}
