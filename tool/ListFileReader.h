// printer-tool's list worker: follows the printer list file that printer-service
// publishes and rebuilds the shared list when its printers change.
#pragma once

#include "FileContract.h"
#include "PrinterRecords.h"
#include "QueueListReporter.h"
#include "SharedPrinterList.h"
#include "WorkerBase.h"

#include <QList>
#include <QSet>
#include <QStringList>

class ListFileReader : public WorkerBase
{
    Q_OBJECT

public:
    // Upper bound of the printer count taken from the list file; a larger "Count"
    // is cut to it so that a damaged file cannot make the reader allocate without end.
    static constexpr int kMaxPrinters = FileContract::kMaxListedPrinters;
    static constexpr int kPassIntervalMs = 3000;

    explicit ListFileReader(QObject* parent = nullptr);

    // The time between passes when nothing wakes the reader (kPassIntervalMs unless a
    // test shortens it); set before the reader starts.
    void SetPassInterval(int ms) { m_passIntervalMs = ms; }

    void Init(SharedPrinterList* list);

    // The printers named in the list file, in file order; empty when there is no file.
    // The flag has no effect.
    QList<stPrinterInfo> GetPrinterInfo(bool bRead = true);
    // One entry per printer with a freshly reset state.
    static QList<stPrinterManager> GetInitPrinterList(const QList<stPrinterInfo>& list);
    static void initStPrinterInfo(stPrinterInfo& info);
    static void initStPrinterState(stPrinterState& state);

    // One pass of the loop: read the file, compare names and ports with the shared
    // list, replace the list and signal when they differ (returns whether it did); signal
    // the stopped queues when they changed.
    bool RunPass();

signals:
    void SgnUpdatePrinterList();
    // The listed queues that the scheduler holds stopped, whenever that set changes.
    void SgnUpdateStoppedQueues(const QStringList& queues);

public slots:
    void SlotTaskStart() override;

private:
    SharedPrinterList* m_printers = nullptr;
    QueueListReporter m_queueEvents;
    QSet<QString> m_stoppedQueues;  // as last reported
    int m_passIntervalMs = kPassIntervalMs;
};
