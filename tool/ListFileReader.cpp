/*
 * Each pass reads the printer list file with its set of stopped queues and hands the printers to
 * the queue reporter. It then compares them with the shared list under that list's mutex; on a
 * difference the list is rebuilt with fresh states and SgnUpdatePrinterList follows. A changed
 * stopped set is emitted sorted. Passes repeat every m_passIntervalMs until quit.
 */
#include "ListFileReader.h"

#include "ToolListEntry.h"
#include "FileContract.h"
#include "DebugLog.h"

#include <mutex>

namespace {

bool SamePrinters(const QList<stPrinterManager>& current, const QList<stPrinterInfo>& read)
{
    // The shared entries are reduced to their info part, so the comparison follows the file
    // contract's own rule.
    QList<stPrinterInfo> shown;
    for (const stPrinterManager& entry : current)
        shown.append(entry.stInfo);
    return FileContract::isSamePrinterList(shown, read);
}

}  // namespace

ListFileReader::ListFileReader(QObject* parent)
    : WorkerBase(parent)
{
}

void ListFileReader::Init(SharedPrinterList* list)
{
    m_printers = list;
}

void ListFileReader::initStPrinterInfo(stPrinterInfo& info)
{
    InitToolPrinterInfo(info);
}

void ListFileReader::initStPrinterState(stPrinterState& state)
{
    ::initStPrinterState(state);
}

QList<stPrinterInfo> ListFileReader::GetPrinterInfo(bool /*bRead*/)
{
    return FileContract::readPrinterList();
}

QList<stPrinterManager> ListFileReader::GetInitPrinterList(const QList<stPrinterInfo>& list)
{
    return initPrinterManagerList(list);
}

bool ListFileReader::RunPass()
{
    if (m_printers == nullptr)
        return false;
    QSet<QString> stopped;
    const QList<stPrinterInfo> read = FileContract::readPrinterList(&stopped);
    m_queueEvents.update(read);
    bool same = false;
    {
        std::lock_guard<std::mutex> lock(m_printers->mutex);
        same = SamePrinters(m_printers->list, read);
        // The list is replaced while the mutex is held, so no other user of it sees a half-built
        // list; the signal is sent only after unlocking.
        if (!same)
            m_printers->list = GetInitPrinterList(read);
    }
    if (!same) {
        VLOG("printer list changed, %d printers", static_cast<int>(read.size()));
        emit SgnUpdatePrinterList();
    }
    if (stopped != m_stoppedQueues) {
        m_stoppedQueues = stopped;
        QStringList names = stopped.values();
        names.sort();
        emit SgnUpdateStoppedQueues(names);
    }
    return !same;
}

void ListFileReader::SlotTaskStart()
{
    RunPassesUntilQuit(m_passIntervalMs, [this](bool) { RunPass(); });
}

