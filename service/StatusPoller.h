// Status worker of printer-service: one per position of the shared printer list. Each
// pass it copies its entry in, queries the printer (USB or UDP), publishes the raw reply
// as cfg/<queue>.dat when it changed, decodes it, watches the queue's CUPS jobs and
// writes its copy back when the position still holds the same printer.
#pragma once

#include "PrinterRecords.h"
#include "SharedPrinterList.h"
#include "StatusFilePublisher.h"
#include "WorkerBase.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <memory>

class CupsSchedulerView;
class PrinterEventReporter;

class ServiceMetrics;

class StatusPoller : public WorkerBase
{
    Q_OBJECT

public:
    explicit StatusPoller(QObject* parent = nullptr);
    ~StatusPoller() override;

    // A ready network printer whose queue does not print is still asked this often, so
    // that one switched off or with its cover opened while idle does not stay "ready".
    static constexpr int kIdleQueryIntervalMs = 30000;

    // scheduler: what the worker knows of CUPS (queue states, jobs); without one the
    // worker takes no queue as printing and watches no jobs.
    void Init(int index, SharedPrinterList* list, CupsSchedulerView* scheduler = nullptr);
    // Where each pass's result goes for the Prometheus metrics; none: metrics are off.
    void setMetrics(ServiceMetrics* metrics) { m_pMetrics = metrics; }

    // One polling pass (steps from the sleep time to the write-back); returns true when
    // the quit request was seen and the loop has to end.
    bool RunPass();

    // Whether this pass queries the printer, and the pass's sleep time in ms.
    bool CheckNeedStatus(int& sleepMs);

    // True (and the reply remembered) when buf differs from the last reply seen.
    bool CheckRecvBufChange(const unsigned char* buf, unsigned long len);
    // The same for a KZ network reply, whose frame CRC and echoed sequence number (the
    // request's time in seconds) differ from one query to the next whatever the printer
    // reports: those eight bytes do not count as a change.
    bool CheckRecvBufChange_KZFrame(const unsigned char* buf, unsigned long len);

    // Reply handlers: status file, decoding, state. 0 or -1.
    int CheckPrinterStatus(const unsigned char* buf, unsigned long len);
    int CheckPrinterStatus_USB_KZ(const unsigned char* buf, unsigned long len);
    int CheckPrinterStatus_UDP_KZ(const unsigned char* buf, unsigned long len);

    // Queries; 0 on success, negative codes on failure.
    int GetPrinterStatusUSB(const QString& port);
    int GetPrinterStatusUDP(const QString& address);
    int GetPrinterStatusUDP_KZ(const QString& address);

    // One look at the queue's CUPS jobs; cancels on the printer a printing job that the
    // user cancelled. Always 0; when the scheduler cannot be asked the jobs seen so far
    // are kept for the next look.
    int CheckJobStatus();
    int CancelPrinterJob(const QString& uri);
    int CancelPrinterNetJob(const QString& address);

    // The worker's copy of its entry (tests and diagnostics; only from the worker's thread).
    const stPrinterManager& CurrentPrinter() const { return m_stCurrentPrinter; }
    void SetCurrentPrinter(const stPrinterManager& printer) { m_stCurrentPrinter = printer; }
    int PrinterIndex() const { return m_iPrinterIndex; }

    static const QByteArray& StatusRequest();   // the 15-byte request of the standard family
    static const QByteArray& CancelDatagram();  // the 8-byte network cancel

public slots:
    void SlotTaskStart() override;

private:
    enum class Family
    {
        Standard,
        KZ
    };

    // Whether the list still holds this worker's printer at its position; the caller holds
    // the list's lock.
    bool ServesCurrentPrinter() const;
    int HandleReply(const unsigned char* buf, unsigned long len, Family family, bool logFileState,
                    bool ignoreFrameStamp = false);
    void MarkPrinterGone();
    // The job checks between this pass's query and the next one (sleepMs later): ten at
    // even steps without a scheduler view, else one now and one whenever the view wakes
    // the worker. Both return the quit request.
    bool CheckJobsOnSchedule(int sleepMs);
    bool CheckJobsWhenWoken(int sleepMs);
    bool QueueIsPrinting(const QString& queue);
    int QueryPrinter();
    // The journal lines of the printer this position holds now.
    PrinterEventReporter& Events();

    int m_iPrinterIndex = -1;
    SharedPrinterList* m_pListPrinter = nullptr;
    CupsSchedulerView* m_pScheduler = nullptr;
    stPrinterManager m_stCurrentPrinter;
    StatusFilePublisher m_publisher;
    stPrinterState m_stateAsShown;  // the last reply as printer-tool reads it, for the journal
    ServiceMetrics* m_pMetrics = nullptr;
    QElapsedTimer m_sinceQuery;  // since the last query of the printer
    std::unique_ptr<PrinterEventReporter> m_pEvents;
};
