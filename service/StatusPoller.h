// Status worker of printer-service: one per position of the shared printer list. Each
// pass it takes its entry, lets the poll schedule say whether the printer is due, asks it
// through the entry's printer link, publishes the reply as cfg/<queue>.dat, decodes it,
// watches the queue's CUPS jobs until the next pass and writes its copy back while the
// position still holds the same printer.
#pragma once

#include "PollSchedule.h"
#include "PrinterLink.h"
#include "PrinterRecords.h"
#include "SharedPrinterList.h"
#include "StatusFilePublisher.h"
#include "WorkerBase.h"

#include <QElapsedTimer>

#include <functional>
#include <memory>

class CupsSchedulerView;
class PrinterEventReporter;
class ServiceMetrics;

class StatusPoller : public WorkerBase
{
    Q_OBJECT

public:
    using LinkFactory = std::function<std::unique_ptr<PrinterLink>(const stPrinterInfo&)>;

    // links: how the worker reaches a printer (PrinterLink::forPrinter when empty).
    explicit StatusPoller(QObject* parent = nullptr, LinkFactory links = LinkFactory(),
                          const PollCadence& cadence = PollCadence());
    ~StatusPoller() override;

    // scheduler: what the worker knows of CUPS (queue states, jobs); without one the
    // worker takes no queue as printing and watches no jobs.
    void Init(int index, SharedPrinterList* list, CupsSchedulerView* scheduler = nullptr);
    // Where each pass's result goes for the Prometheus metrics; none: metrics are off.
    void setMetrics(ServiceMetrics* metrics) { m_metrics = metrics; }

    // One polling pass, from the schedule's decision to the write-back; returns true when
    // the quit request was seen and the loop has to end.
    bool RunPass();

    int PrinterIndex() const { return m_index; }

public slots:
    void SlotTaskStart() override;

private:
    // The entry at this worker's position; false when the position is outside the list.
    bool takeEntry(stPrinterManager* entry) const;
    // Keeps the link while it serves the printer that info describes, else makes a new one.
    PrinterLink& linkFor(const stPrinterInfo& info);
    bool queueIsPrinting(const QString& queue) const;
    // Asks the printer and takes its reply into m_current; whether a reply decoded.
    bool queryPrinter(PrinterLink& link);
    // Publishes and decodes a reply; the failure when it does not decode.
    LinkReply takeReply(const PrinterLink& link, const LinkReply& reply);
    void publish(const PrinterLink& link, const QByteArray& reply);
    // Job watching until passMs after the query; returns the quit request.
    bool watchJobs(int passMs);
    void checkJobs();
    // Whether m_current went back into the list.
    bool writeBack();
    // Whether the list still holds m_current's printer at this position; the caller holds
    // the list's lock.
    bool servesCurrentPrinter() const;
    qint64 nowMs() const { return m_clock.elapsed(); }
    // The journal lines of the printer this position holds now.
    PrinterEventReporter& events();

    int m_index = -1;
    SharedPrinterList* m_list = nullptr;
    CupsSchedulerView* m_scheduler = nullptr;
    ServiceMetrics* m_metrics = nullptr;
    LinkFactory m_links;
    QElapsedTimer m_clock;
    PollSchedule m_schedule;
    std::unique_ptr<PrinterLink> m_link;
    stPrinterManager m_current;  // the worker's copy of its entry during a pass
    StatusFilePublisher m_publisher;
    std::unique_ptr<PrinterEventReporter> m_events;
};
