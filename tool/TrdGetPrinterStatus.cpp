/*
 * Reads one printer's status file on a worker thread, decodes it into a state and writes that
 * state back into its row of the shared printer list. Init sets the row index and the shared list.
 * Each pass copies the row under the list's mutex, reads the file without holding the lock, then
 * locks again and stores the result only if the row still holds the same printer. A state that has
 * just turned to cancelling runs the cancel command for the queue, and any change emits the row's
 * index.
 */
#include "TrdGetPrinterStatus.h"

#include "PrinterFamily.h"
#include "PrinterStateBuilder.h"
#include "UtilLog.h"
#include "UtilPrinterStatus.h"
#include "VarnikPaths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <mutex>
#include <QProcess>

#include <exception>
#include <vector>

namespace {

constexpr int kProcessPollMs = 100;

// Rows are matched by queue name and URI, because the list can be rebuilt between the two locks of
// a pass.
bool SamePrinter(const stPrinterInfo& a, const stPrinterInfo& b)
{
    return a.strPrinterName == b.strPrinterName && a.strURI == b.strURI;
}

}  // namespace

TrdGetPrinterStatus::TrdGetPrinterStatus(QObject* parent)
    : UtilThreadBase(parent)
{
    InitStPrinterInfo(m_stCurrentPrinter.stInfo);
    InitStPrinterState(m_stCurrentPrinter.stState);
}

void TrdGetPrinterStatus::Init(int index, SharedPrinterList* list)
{
    m_iPrinterIndex = index;
    m_pListPrinter = list;
}

// Returns -1 when the reply does not parse, leaving the current state untouched, and 0 after
// replacing it.
int TrdGetPrinterStatus::CheckPrinterStatus(const unsigned char* buf, unsigned long len)
{
    UtilPrinterStatus decoder(ProgramKind::Tool);
    if (!decoder.parseRecvBuf(buf, len))
        return -1;
    m_stCurrentPrinter.stState = StateFromStandardReply(decoder);
    return 0;
}

int TrdGetPrinterStatus::CheckPrinterStatus_KZ(const unsigned char* buf, unsigned long len)
{
    UtilPrinterStatus decoder(ProgramKind::Tool);
    if (!decoder.parseRecvBuf_KZ(buf, len))
        return -1;
    m_stCurrentPrinter.stState = StateFromKZReply(decoder);
    return 0;
}

// Returns -1 when the file is missing, cannot be read or does not parse. It returns 1 when the
// modification time matches the last read and force is off, and the decoder's 0 once a new state
// has been taken. A missing file clears the remembered time, so the file is read in full when it
// appears again.
int TrdGetPrinterStatus::GetPrinterStatusFile(const stPrinterInfo& info, bool force)
{
    try {
        // A queue name that cannot be a file name inside cfg/ has no status file.
        const QString path = VarnikPaths::StatusFile(info.strPrinterName);
        const QFileInfo fileInfo(path);
        if (path.isEmpty() || !fileInfo.exists() || !fileInfo.isFile()) {
            m_lastFileTime = QDateTime();
            return -1;
        }
        const QDateTime modified = fileInfo.lastModified();
        if (!force && !m_lastFileTime.isNull() && modified == m_lastFileTime)
            return 1;
        m_lastFileTime = modified;

        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        // A single read of at most kFileBufferSize bytes: a longer file is cut off at that size,
        // and the length passed on is the number of bytes actually read.
        std::vector<unsigned char> buffer(kFileBufferSize, 0);
        const qint64 read = file.read(reinterpret_cast<char*>(buffer.data()), kFileBufferSize);
        file.close();
        if (read < 0)
            return -1;
        const auto len = static_cast<unsigned long>(read);
        // KZ-family printers write a different reply layout, so they get the other decoder.
        if (IsKZFamilyPrinter(info))
            return CheckPrinterStatus_KZ(buffer.data(), len);
        return CheckPrinterStatus(buffer.data(), len);
    } catch (const std::exception&) {
        VLOG("throw error");
        return -1;
    }
}

bool TrdGetPrinterStatus::CancelQueueJobs(const QString& queue)
{
    // A leading dash would turn the queue name into an option of cancel ("-a" cancels
    // every job of every queue).
    if (queue.isEmpty() || queue.startsWith(QLatin1Char('-'))) {
        VLOG("cancel refused for printer %s", queue.toLocal8Bit().constData());
        return false;
    }
    // Output is merged and discarded, so nothing collects in a pipe while the command runs.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("cancel"), {queue});
    if (!process.waitForStarted(kCancelTimeoutMs))
        return false;
    QDeadlineTimer deadline(kCancelTimeoutMs);
    // Waiting in 100 ms steps rather than in one long wait lets both the deadline and a quit
    // request be checked about ten times a second.
    while (!process.waitForFinished(kProcessPollMs)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (deadline.hasExpired() || IsQuitRequested()) {
            // After a kill, the process is waited for again so it has ended before the method
            // returns.
            process.kill();
            process.waitForFinished(kCancelTimeoutMs);
            return false;
        }
    }
    // Only a normal exit with code 0 counts as success; a process that stopped early inside the
    // loop is judged here too.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void TrdGetPrinterStatus::RunPass()
{
    // Without a list or with a negative index, the worker was never set up, so the pass does
    // nothing.
    if (m_pListPrinter == nullptr || m_iPrinterIndex < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_pListPrinter->mutex);
        if (m_iPrinterIndex >= m_pListPrinter->list.size())
            return;
        // The row is copied so that the file is read and decoded without holding the mutex.
        m_stCurrentPrinter = m_pListPrinter->list.at(m_iPrinterIndex);
    }

    // An off-line row rereads its file even when the modification time has not moved, so an
    // unchanged but valid file can still replace the off-line state.
    const bool force = m_stCurrentPrinter.stState.enCurrentStatus == PRINTER_STATUS_OFFLINE;
    const int result = GetPrinterStatusFile(m_stCurrentPrinter.stInfo, force);
    if (result < 0) {
        stPrinterState& state = m_stCurrentPrinter.stState;
        // The state goes off-line only once the count passes kMaxFailCount, so a few missed reads
        // keep the last state on show.
        if (++state.iFailCount > kMaxFailCount)
            ResetStateToOffline(state);
    }

    bool changed = false;
    bool startCancel = false;
    QString queue;
    {
        std::lock_guard<std::mutex> lock(m_pListPrinter->mutex);
        if (m_iPrinterIndex >= m_pListPrinter->list.size())
            return;
        stPrinterManager& entry = m_pListPrinter->list[m_iPrinterIndex];
        // If the list was rebuilt while the file was read and the row now holds another printer,
        // this pass's state is dropped rather than stored on the wrong printer.
        if (!SamePrinter(entry.stInfo, m_stCurrentPrinter.stInfo))
            return;
        changed = CheckStatusChange(entry.stState, m_stCurrentPrinter.stState);
        // The cancel starts only on the step into cancelling, so repeated reads that still say
        // cancelling do not run the command again.
        startCancel = changed && entry.stState.enCurrentStatus != PRINTER_STATUS_CANCELING
                      && m_stCurrentPrinter.stState.enCurrentStatus == PRINTER_STATUS_CANCELING;
        queue = entry.stInfo.strPrinterName;
        // The whole entry is written back, including the failure count.
        entry = m_stCurrentPrinter;
    }

    // The cancel command and the signal run after the mutex is released, since the command can
    // take up to kCancelTimeoutMs.
    if (startCancel) {
        VLOG("cancel by printer %s", queue.toLocal8Bit().constData());
        CancelQueueJobs(queue);
    }
    if (changed)
        emit SgnUpdatePrinterStatus(m_iPrinterIndex);
}

void TrdGetPrinterStatus::SlotTaskStart()
{
    RunPassesUntilQuit(kPassIntervalMs, [this] { RunPass(); });
}

void TrdGetPrinterStatus::SlotThreadQuit()
{
    RequestQuit();
}
