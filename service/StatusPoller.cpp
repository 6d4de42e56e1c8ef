#include "StatusPoller.h"

#include "CupsJobWatch.h"
#include "CupsSchedulerView.h"
#include "DebugLog.h"
#include "FileContract.h"
#include "PrinterEventReporter.h"
#include "PrinterStateBuilder.h"
#include "ServiceMetrics.h"
#include "VarnikPaths.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <mutex>

namespace {

constexpr int kOutsideListSleepMs = 1000;
// What a reply that does not decode counts as (the decoder's refusal).
constexpr int kUndecodableReply = -1;

QByteArray Local8(const QString& text)
{
    return text.toLocal8Bit();
}

}  // namespace

StatusPoller::StatusPoller(QObject* parent, LinkFactory links, const PollCadence& cadence)
    : WorkerBase(parent)
    , m_links(links ? std::move(links) : LinkFactory(&PrinterLink::forPrinter))
    , m_schedule(cadence, 0)
{
    m_clock.start();  // the schedule counts from the worker's start
    initStPrinterInfo(m_current.stInfo);
    initStPrinterState(m_current.stState);
}

StatusPoller::~StatusPoller()
{
    if (m_scheduler)
        m_scheduler->Unfollow(this);
}

void StatusPoller::Init(int index, SharedPrinterList* list, CupsSchedulerView* scheduler)
{
    m_index = index;
    m_list = list;
    m_scheduler = scheduler;
}

void StatusPoller::SlotTaskStart()
{
    // A pass sleeps as long as its printer's cadence asks.
    RunPassesUntilQuit(0, [this](bool) { RunPass(); });
}

bool StatusPoller::takeEntry(stPrinterManager* entry) const
{
    if (!m_list || m_index < 0)
        return false;
    std::lock_guard<std::mutex> lock(m_list->mutex);
    if (m_index >= m_list->list.size())
        return false;
    *entry = m_list->list.at(m_index);
    return true;
}

PrinterLink& StatusPoller::linkFor(const stPrinterInfo& info)
{
    if (!m_link || !m_link->serves(info))
        m_link = m_links(info);
    return *m_link;
}

bool StatusPoller::RunPass()
{
    stPrinterManager entry;
    if (!takeEntry(&entry)) {
        // The printer left the list: its link goes, and with it the service's watch of a
        // USB printer, whose kernel driver is attached again.
        m_link.reset();
        if (m_scheduler)
            m_scheduler->Unfollow(this);
        return WaitForSleep(kOutsideListSleepMs);
    }
    // The view wakes this worker when the queue's state or jobs change.
    if (m_scheduler)
        m_scheduler->Follow(this, entry.stInfo.strPrinterName);

    PrinterLink& link = linkFor(entry.stInfo);
    PollSchedule::Printer printer;
    printer.way = link.way();
    printer.state = entry.stState.enCurrentStatus;
    printer.failuresInARow = entry.stState.iFailCount;
    if (PollSchedule::queueMatters(printer))
        printer.queuePrinting = queueIsPrinting(entry.stInfo.strPrinterName);
    const PollSchedule::Decision decision = m_schedule.decide(printer, nowMs());

    if (!decision.query) {
        if (!m_scheduler)
            return WaitForSleep(decision.passMs);
        // A ready, idle printer: until it is due for a query, only a change of its queue
        // (or of the list) matters, and the view says when.
        WaitForWake(decision.dueInMs);
        return IsQuitRequested();
    }

    m_current = entry;
    const bool queried = m_current.bNeedStatus;
    const bool replied = queried && queryPrinter(link);
    const bool quit = watchJobs(decision.passMs);
    if (writeBack() && queried && m_metrics)
        m_metrics->printerPassed(m_current.stInfo, m_current.stState, replied);
    return quit || IsQuitRequested();
}

bool StatusPoller::queryPrinter(PrinterLink& link)
{
    const QByteArray name = Local8(m_current.stInfo.strPrinterName);
    VLOG("try to connect %s", name.constData());
    m_schedule.queried(nowMs());
    LinkReply reply = link.query();
    if (reply.ok())
        reply = takeReply(link, reply);
    if (reply.ok()) {
        events().queryOk(m_current.stState);
        return true;
    }

    VLOG("connect %s fail, ret = %d", name.constData(), reply.code);
    stPrinterState& state = m_current.stState;
    const PollSchedule::Failure failure = m_schedule.failed(link.way(), reply.failure, state.iFailCount);
    state.iFailCount = failure.failuresInARow;
    if (failure.gone) {
        m_publisher.remove(m_current.stInfo.strPrinterName);
        resetStateToOffline(state);
    }
    events().queryFailed(failure.failuresInARow, failure.gone, link.failureText(reply));
    return false;
}

LinkReply StatusPoller::takeReply(const PrinterLink& link, const LinkReply& reply)
{
    publish(link, reply.bytes);
    // One reading serves the cadence and the journal: the desktop's, so that the journal
    // names the codes that printer-tool shows for this very reply.
    const auto* buf = reinterpret_cast<const unsigned char*>(reply.bytes.constData());
    const auto len = static_cast<unsigned long>(reply.bytes.size());
    if (!StateFromReply(buf, len, link.layout(), ProgramKind::Tool, &m_current.stState))
        return LinkReply::failed(LinkFailure::BadReply, kUndecodableReply);
    return reply;
}

void StatusPoller::publish(const PrinterLink& link, const QByteArray& reply)
{
    const QString& queue = m_current.stInfo.strPrinterName;
    StatusFilePublisher::Outcome published = StatusFilePublisher::Outcome::NoFile;
    {
        // Written only while this position still holds the printer, under the list's lock:
        // the management cycle removes the files of queues that left the list after it has
        // replaced the list, so a reply that comes in late cannot bring such a file back.
        std::unique_lock<std::mutex> lock;
        if (m_list)
            lock = std::unique_lock<std::mutex>(m_list->mutex);
        if (!m_list || servesCurrentPrinter())
            published = m_publisher.publish(queue, reinterpret_cast<const unsigned char*>(reply.constData()),
                                            static_cast<unsigned long>(reply.size()), link.repliesCarryFrameStamp());
    }
    if (published == StatusFilePublisher::Outcome::Failed) {
        VLOG("cannot write the status file of %s: %s", Local8(queue).constData(),
             Local8(m_publisher.lastError()).constData());
        events().writeFailed(FileContract::statusFilePath(queue), m_publisher.lastError());
    } else if (published == StatusFilePublisher::Outcome::Written) {
        events().writeOk(FileContract::statusFilePath(queue));
    }
}

bool StatusPoller::servesCurrentPrinter() const
{
    return m_index >= 0 && m_index < m_list->list.size()
           && FileContract::isSamePrinter(m_list->list.at(m_index).stInfo, m_current.stInfo);
}

bool StatusPoller::writeBack()
{
    if (!m_list)
        return false;
    std::lock_guard<std::mutex> lock(m_list->mutex);
    if (!servesCurrentPrinter())
        return false;
    stPrinterManager& entry = m_list->list[m_index];
    m_current.bNeedStatus = entry.bNeedStatus;
    entry = m_current;
    return true;
}

bool StatusPoller::queueIsPrinting(const QString& queue) const
{
    if (!m_scheduler)
        return false;
    const CupsReply<CupsQueueState> state = m_scheduler->QueueState(queue);
    return state.Ok() && state.value == CupsQueueState::Processing;
}

bool StatusPoller::watchJobs(int passMs)
{
    if (!m_scheduler)
        return WaitForSleep(passMs);  // no jobs to watch
    // The view looks at the scheduler every 100 ms, or at once on the scheduler's signal,
    // and wakes this worker when the queue's jobs change; a look at unchanged jobs would
    // decide nothing new.
    QDeadlineTimer nextQuery(passMs);
    checkJobs();
    while (!IsQuitRequested() && !nextQuery.hasExpired()) {
        if (WaitForWake(static_cast<int>(std::max<qint64>(1, nextQuery.remainingTime()))))
            checkJobs();
    }
    return IsQuitRequested();
}

void StatusPoller::checkJobs()
{
    // When the scheduler cannot be asked the jobs seen so far are kept for the next look.
    const QString& queue = m_current.stInfo.strPrinterName;
    const CupsReply<QList<CupsJob>> active = m_scheduler->ActiveJobs(queue);
    if (!active.Ok())
        return;
    CupsSchedulerView* scheduler = m_scheduler;
    const CupsJobWatch::Result result = CupsJobWatch::Check(
        active.value, m_current.listJob, [scheduler](int jobId) { return scheduler->FinishedJob(jobId); });

    for (int jobId : result.cancelJobIds) {
        VLOG("Cancel printer job:%s (job %d)", Local8(queue).constData(), jobId);
        const LinkReply sent = m_link->sendCancel();
        events().cancelSent(QString::number(jobId), sent.ok(), sent.ok() ? QString() : m_link->failureText(sent));
    }
    m_current.listJob = result.listJob;
}

PrinterEventReporter& StatusPoller::events()
{
    const QString& queue = m_current.stInfo.strPrinterName;
    if (!m_events || m_events->queue() != queue)
        m_events = std::make_unique<PrinterEventReporter>(queue);
    return *m_events;
}
