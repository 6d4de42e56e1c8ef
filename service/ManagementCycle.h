// Management worker of printer-service. Every cycle: renew the heartbeat, read the CUPS
// queues of supported printers, and when they changed start status workers for list
// positions that have none, delete status files of printers that left and rebuild the
// shared list; publish the printer list file and mark every entry as due for a query.
#pragma once

#include "CupsSchedulerView.h"
#include "DroppedInputReport.h"
#include "PollSchedule.h"
#include "QueueListReporter.h"
#include "PrinterRecords.h"
#include "SharedPrinterList.h"
#include "WorkerBase.h"
#include "WorkerThread.h"

#include <QList>
#include <QSet>
#include <QString>

class ServiceMetrics;
class StatusPoller;

class ManagementCycle : public WorkerBase
{
    Q_OBJECT

public:
    explicit ManagementCycle(QObject* parent = nullptr);
    // Stops as Stop() does.
    ~ManagementCycle() override;

    void Init(SharedPrinterList* list);
    // Prometheus metrics with every heartbeat and from every status worker; none: off.
    void setMetrics(ServiceMetrics* metrics) { m_pMetrics = metrics; }
    // How often the status workers made from now on ask their printers.
    void setPollCadence(const PollCadence& cadence) { m_pollCadence = cadence; }

    // The view of the scheduler that the status workers share (thread-safe).
    CupsSchedulerView* scheduler() { return &m_scheduler; }

    // One cycle of the management loop, without its sleep.
    void RunCycle();

    bool CheckNeedStatus() const { return true; }

    // Queues of printers.conf (or its ".O" backup) with a USB or socket device URI,
    // filtered by CheckDriverMatch when bCheckDriver is set, in file order; at most
    // FileContract::kMaxListedPrinters of them, the rest reported when their number
    // changes, as are over-long lines skipped in the queue file and the PPDs.
    QList<stPrinterInfo> GetPrinterInfo(bool bCheckDriver);
    // True when the queue's PPD names a supported model; strModel then receives it.
    bool CheckDriverMatch(const QString& strName, QString& strModel);

    static QList<stPrinterManager> GetInitPrinterList(const QList<stPrinterInfo>& list);
    void SavePrinterInfo(const QList<stPrinterInfo>& list, bool bWrite);
    void WriteHeartbeat();
    // Creates cfg/ with mode 0755 when it is missing (at start, whatever the umask);
    // false, logged, when it cannot be created.
    static bool CreateWorkingDirectories();

    // The orderly end, also run by the loop once it is asked to quit: every status worker
    // ends its current step and is deleted, the scheduler view stops and the scheduler is
    // told to drop the view's subscription. Safe to call again.
    void Stop();

    // Stops every status worker (quit request, thread end) and deletes them.
    void StopStatusWorkers();
    int StatusWorkerCount() const { return m_statusWorkers.size(); }
    QList<StatusPoller*> StatusWorkers() const;

public slots:
    void SlotTaskStart() override;

private:
    static bool ListsDiffer(const QList<stPrinterManager>& shared, const QList<stPrinterInfo>& current);
    void CreateStatusWorkers(int count);

    QList<WorkerThread*> m_statusWorkers;
    SharedPrinterList* m_printers = nullptr;
    CupsSchedulerView m_scheduler;  // one view of CUPS for every status worker
    bool m_bWriteList = true;
    DroppedInputReport m_dropped;  // queues beyond the cap, over-long lines
    QueueListReporter m_queueEvents;
    ServiceMetrics* m_pMetrics = nullptr;
    QSet<QString> m_stoppedQueues;  // as the list file last said
    PollCadence m_pollCadence;
};
