/*
 * Reads one printer's status file per pass and merges the decoded state into that printer's row of
 * the shared list. RunPass copies the row out under the list mutex and reads without holding it.
 * It then locks again and writes back only if the row still holds the same printer, emitting its
 * signals after unlocking. m_lastFileTime skips decoding while the file's modification time stays
 * the same, unless the printer is off-line.
 */
#include "StatusFileReader.h"

#include "CancelDecision.h"
#include "ToolListEntry.h"
#include "FileContract.h"
#include "StatusFileDecoding.h"
#include "DebugLog.h"

#include <QFileInfo>
#include <mutex>

#include <exception>

StatusFileReader::StatusFileReader(QObject* parent)
    : WorkerBase(parent)
{
    InitToolPrinterInfo(m_stCurrentPrinter.stInfo);
    initStPrinterState(m_stCurrentPrinter.stState);
}

void StatusFileReader::Init(int index, SharedPrinterList* list)
{
    m_iPrinterIndex = index;
    m_pListPrinter = list;
}

int StatusFileReader::GetPrinterStatusFile(const stPrinterInfo& info, bool force)
{
    try {
        // A queue name that cannot be a file name inside cfg/ has no status file.
        const QString path = FileContract::statusFilePath(info.strPrinterName);
        const QFileInfo fileInfo(path);
        if (path.isEmpty() || !fileInfo.exists() || !fileInfo.isFile()) {
            // Clearing the time means the next appearance of the file is read even with an old
            // timestamp.
            m_lastFileTime = QDateTime();
            return -1;
        }
        const QDateTime modified = fileInfo.lastModified();
        // Result 1 leaves the copied-in state as it is and is not counted as a failure.
        if (!force && !m_lastFileTime.isNull() && modified == m_lastFileTime)
            return 1;
        // Stored before reading, so a file that then fails to read or decode is not retried until
        // it changes again or the printer is off-line.
        m_lastFileTime = modified;

        QByteArray reply;
        if (!FileContract::readStatusFile(info.strPrinterName, &reply))
            return -1;
        return StatusFileDecoding::DecodeReply(info, reply, &m_stCurrentPrinter.stState) ? 0 : -1;
    } catch (const std::exception&) {
        VLOG("throw error");
        return -1;
    }
}

void StatusFileReader::RunPass(bool timedPass)
{
    if (m_pListPrinter == nullptr || m_iPrinterIndex < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_pListPrinter->mutex);
        if (m_iPrinterIndex >= m_pListPrinter->list.size())
            return;
        m_stCurrentPrinter = m_pListPrinter->list.at(m_iPrinterIndex);
    }

    const bool force = m_stCurrentPrinter.stState.enCurrentStatus == PRINTER_STATUS_OFFLINE;
    const int result = GetPrinterStatusFile(m_stCurrentPrinter.stInfo, force);
    if (result < 0 && timedPass) {
        stPrinterState& state = m_stCurrentPrinter.stState;
        // The count lives in the row's state; with kMaxFailCount 10, the eleventh counted failure
        // resets it to off-line.
        if (++state.iFailCount > kMaxFailCount)
            resetStateToOffline(state);
    }

    bool changed = false;
    bool startCancel = false;
    QString queue;
    {
        std::lock_guard<std::mutex> lock(m_pListPrinter->mutex);
        if (m_iPrinterIndex >= m_pListPrinter->list.size())
            return;
        stPrinterManager& entry = m_pListPrinter->list[m_iPrinterIndex];
        // The list may have been rebuilt while unlocked, and writing another printer's state into
        // this row would mislabel it.
        if (!FileContract::isSamePrinter(entry.stInfo, m_stCurrentPrinter.stInfo))
            return;
        changed = checkStatusChange(entry.stState, m_stCurrentPrinter.stState);
        startCancel = CancelDecision::PrinterStartedCancelling(entry.stState, m_stCurrentPrinter.stState);
        queue = entry.stInfo.strPrinterName;
        entry = m_stCurrentPrinter;
    }

    if (startCancel)
        emit SgnPrinterCancelling(queue);
    if (changed)
        emit SgnUpdatePrinterStatus(m_iPrinterIndex);
}

void StatusFileReader::SlotTaskStart()
{
    RunPassesUntilQuit(m_passIntervalMs, [this](bool timed) { RunPass(timed); });
}

