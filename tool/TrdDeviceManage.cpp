/*
 * Reads the printer list on a worker thread and keeps the shared list current. Each pass reads the
 * list, feeds it to the queue events, and under the list's mutex replaces the shared entries only
 * when the printers differ, then announces the change. Init must supply the shared list before
 * passes start; without one a pass does nothing.
 */
#include "TrdDeviceManage.h"

#include "ToolListEntry.h"
#include "PrinterFiles.h"
#include "UtilLog.h"

#include <mutex>

namespace {

// Only each entry's stInfo is compared, so a change of state alone never counts as a change of the
// list.
bool SamePrinters(const QList<stPrinterManager>& current, const QList<stPrinterInfo>& read)
{
    QList<stPrinterInfo> shown;
    for (const stPrinterManager& entry : current)
        shown.append(entry.stInfo);
    return PrinterFiles::IsSamePrinterList(shown, read);
}

}  // namespace

TrdDeviceManage::TrdDeviceManage(QObject* parent)
    : UtilThreadBase(parent)
{
}

void TrdDeviceManage::Init(SharedPrinterList* list)
{
    pListPrinterManager = list;
}

void TrdDeviceManage::InitStPrinterInfo(stPrinterInfo& info)
{
    InitToolPrinterInfo(info);
}

void TrdDeviceManage::InitStPrinterState(stPrinterState& state)
{
    ::InitStPrinterState(state);
}

QList<stPrinterInfo> TrdDeviceManage::GetPrinterInfo(bool /*bRead*/)
{
    return PrinterFiles::ReadPrinterList();
}

QList<stPrinterManager> TrdDeviceManage::GetInitPrinterList(const QList<stPrinterInfo>& list)
{
    return InitPrinterManagerList(list);
}

bool TrdDeviceManage::RunPass()
{
    if (pListPrinterManager == nullptr)
        return false;
    const QList<stPrinterInfo> read = GetPrinterInfo(true);
    m_queueEvents.Update(read);
    {
        std::lock_guard<std::mutex> lock(pListPrinterManager->mutex);
        // Returning here leaves the lock's scope, which releases the mutex. The signal below is
        // emitted only after the lock is gone, so a slot that takes the same mutex can run.
        if (SamePrinters(pListPrinterManager->list, read))
            return false;
        // Every entry is rebuilt from the info just read, so each row's state starts over after
        // any list change.
        pListPrinterManager->list = GetInitPrinterList(read);
    }
    VLOG("printer list changed, %d printers", static_cast<int>(read.size()));
    emit SgnUpdatePrinterList();
    return true;
}

void TrdDeviceManage::SlotTaskStart()
{
    // Passes repeat at kPassIntervalMs until a quit is requested; whether a pass changed the list
    // is not used here.
    RunPassesUntilQuit(kPassIntervalMs, [this](bool) { RunPass(); });
}

