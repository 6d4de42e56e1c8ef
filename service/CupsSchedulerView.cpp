#include "CupsSchedulerView.h"

#include "CupsJobWatch.h"
#include "PrinterEventReporter.h"
#include "WorkerBase.h"

#include <QSet>

#include <chrono>

namespace {

// Final states remembered for jobs that left the active list; a worker looks its jobs
// up within a pass, so a few hundred cover far more than one pass of every queue.
constexpr int kFinishedJobsKept = 256;
// Final states fetched in one go; a larger crowd of finished jobs is left to the
// workers' own lookups.
constexpr int kFinishedJobsPerFetch = 64;

}  // namespace

CupsSchedulerView::CupsSchedulerView()
    : CupsSchedulerView(Timing())
{
}

CupsSchedulerView::CupsSchedulerView(const Timing& timing)
    : m_timing(timing)
    , m_client(timing.requestTimeoutMs)
    , m_feed(timing.feed)
    , m_trust(timing.signalGraceMs)
{
    m_client.SetAbortFlag(&m_stopping);
    m_clock.start();
}

CupsSchedulerView::~CupsSchedulerView()
{
    StopWatching();
    EndSubscription();
}

void CupsSchedulerView::StopWatching()
{
    m_stopping = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopWatching = true;
    }
    m_watchCondition.notify_all();
    if (m_watcher.joinable())
        m_watcher.join();
}

void CupsSchedulerView::EndSubscription()
{
    // The scheduler would keep a subscription nobody reads until its lease runs out.
    std::lock_guard<std::mutex> connection(m_connection);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (InBackOff())
            return;
    }
    // This last request is allowed its time-out.
    m_stopping = false;
    int requests = 0;
    m_feed.Close(m_client, &requests);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests += requests;
}

bool CupsSchedulerView::InBackOff() const
{
    return m_lastError.IsError() && m_sinceFailure.isValid()
           && !m_sinceFailure.hasExpired(m_timing.retryAfterFailureMs);
}

void CupsSchedulerView::NoteResult(const CupsError& error, int requests)
{
    m_requests += requests;
    // A request cut short by the stop says nothing about the scheduler.
    if (m_stopping && error.kind == CupsError::TimedOut)
        return;
    // A job or queue that does not exist is an answer, not a failure of the scheduler.
    if (error.IsError() && error.kind != CupsError::NotFound) {
        m_lastError = error;
        m_sinceFailure.start();
        // What the view holds may have gone stale meanwhile: fetched again, and every
        // follower woken, once the scheduler answers.
        m_listsAge.invalidate();
    } else {
        m_lastError = CupsError();
    }
    // One journal line when the scheduler stops answering and one when it is back; an IPP
    // error is an answer.
    const bool unreachable = error.kind == CupsError::Unreachable || error.kind == CupsError::TimedOut;
    SchedulerEventReporter::shared().setReachable(!unreachable, error.message);
}

CupsError CupsSchedulerView::Answerable()
{
    if (m_lastError.IsError())
        return m_lastError;
    if (!m_listsAge.isValid())
        return {CupsError::Unreachable, QStringLiteral("the scheduler has not been asked yet")};
    return CupsError();
}

CupsError CupsSchedulerView::FetchLists()
{
    const CupsReply<QList<CupsJob>> jobs = m_client.GetAllActiveJobs();
    const CupsReply<QList<CupsQueue>> queues =
        jobs.Ok() ? m_client.GetQueues() : CupsReply<QList<CupsQueue>>{};

    Lists fresh;
    QList<int> left;  // jobs seen printing that are no longer active
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        NoteResult(jobs.error);
        if (!jobs.Ok())
            return jobs.error;
        NoteResult(queues.error);
        if (!queues.Ok())
            return queues.error;
        QSet<int> active;
        for (const CupsJob& job : jobs.value) {
            fresh.jobs[job.queue].append(job);
            active.insert(job.id);
        }
        for (const CupsQueue& queue : queues.value)
            fresh.queues.insert(queue.name, queue.state);

        for (const QList<CupsJob>& list : qAsConst(m_lists.jobs)) {
            for (const CupsJob& job : list) {
                if (CupsJobWatch::IsPrinting(job) && !active.contains(job.id) && left.size() < kFinishedJobsPerFetch)
                    left.append(job.id);
            }
        }
    }

    // Only a job that printed can need a cancel on its printer: its final state is
    // fetched here, once, instead of by every worker that looks.
    QList<CupsReply<CupsJob>> finals;
    for (int id : qAsConst(left))
        finals.append(m_client.GetJob(id));

    std::lock_guard<std::mutex> lock(m_mutex);
    for (const CupsReply<CupsJob>& last : qAsConst(finals)) {
        NoteResult(last.error);
        if (!last.Ok())
            continue;
        if (!m_finished.contains(last.value.id))
            m_finishedOrder.append(last.value.id);
        m_finished.insert(last.value.id, last.value);
    }
    while (m_finishedOrder.size() > kFinishedJobsKept)
        m_finished.remove(m_finishedOrder.takeFirst());

    // The workers whose queue looks different now; every one when nothing was known.
    const bool wakeAll = !m_listsAge.isValid();
    for (auto it = m_followers.constBegin(); it != m_followers.constEnd(); ++it) {
        const QString& queue = it.value();
        if (wakeAll || m_lists.jobs.value(queue) != fresh.jobs.value(queue)
            || m_lists.queues.value(queue) != fresh.queues.value(queue))
            it.key()->Wake();
    }
    if (m_stateFollower) {
        auto stopped = [](const Lists& lists) {
            QSet<QString> names;
            for (auto it = lists.queues.constBegin(); it != lists.queues.constEnd(); ++it) {
                if (it.value() == CupsQueueState::Stopped)
                    names.insert(it.key());
            }
            return names;
        };
        if (wakeAll || stopped(m_lists) != stopped(fresh))
            m_stateFollower->Wake();
    }
    m_lists = fresh;
    m_listsAge.start();
    return CupsError();
}

CupsReply<CupsQueueState> CupsSchedulerView::QueueState(const QString& queue)
{
    CupsReply<CupsQueueState> reply;
    reply.error = EnsureLists();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!reply.Ok())
        return reply;
    const auto found = m_lists.queues.constFind(queue);
    if (found == m_lists.queues.constEnd())
        reply.error = {CupsError::NotFound, QStringLiteral("the scheduler has no such queue")};
    else
        reply.value = found.value();
    return reply;
}

CupsReply<QList<CupsJob>> CupsSchedulerView::ActiveJobs(const QString& queue)
{
    CupsReply<QList<CupsJob>> reply;
    reply.error = EnsureLists();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (reply.Ok())
        reply.value = m_lists.jobs.value(queue);
    return reply;
}

CupsError CupsSchedulerView::EnsureLists()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // While anyone follows, the view's thread keeps the lists current.
        if (!m_followers.isEmpty())
            return Answerable();
        if (m_listsAge.isValid() && !m_listsAge.hasExpired(m_timing.maxAgeMs))
            return CupsError();
        if (InBackOff())
            return m_lastError;
    }
    std::lock_guard<std::mutex> connection(m_connection);
    {
        // Another thread may have fetched while this one waited for the connection.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_listsAge.isValid() && !m_listsAge.hasExpired(m_timing.maxAgeMs))
            return CupsError();
        if (InBackOff())
            return m_lastError;
    }
    return FetchLists();
}

CupsReply<CupsJob> CupsSchedulerView::FinishedJob(int jobId)
{
    CupsReply<CupsJob> reply;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto known = m_finished.constFind(jobId);
        if (known != m_finished.constEnd()) {
            reply.value = known.value();
            return reply;
        }
        if (InBackOff()) {
            reply.error = m_lastError;
            return reply;
        }
    }
    // Looked at again once the connection is this thread's: a request of the view's
    // thread that failed meanwhile ends the wait with its error.
    std::lock_guard<std::mutex> connection(m_connection);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (InBackOff()) {
            reply.error = m_lastError;
            return reply;
        }
    }
    reply = m_client.GetJob(jobId);
    std::lock_guard<std::mutex> lock(m_mutex);
    NoteResult(reply.error);
    return reply;
}

void CupsSchedulerView::Follow(WorkerBase* worker, const QString& queue)
{
    if (!worker)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto known = m_followers.constFind(worker);
        if (known != m_followers.constEnd() && known.value() == queue)
            return;
        m_followers.insert(worker, queue);
        if (!m_watcher.joinable() && !m_stopWatching)
            m_watcher = std::thread([this] { WatchLoop(); });
    }
    m_watchCondition.notify_all();
}

void CupsSchedulerView::Unfollow(WorkerBase* worker)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_followers.remove(worker);
}

QSet<QString> CupsSchedulerView::StoppedQueues() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QSet<QString> names;
    for (auto it = m_lists.queues.constBegin(); it != m_lists.queues.constEnd(); ++it) {
        if (it.value() == CupsQueueState::Stopped)
            names.insert(it.key());
    }
    return names;
}

void CupsSchedulerView::FollowQueueStates(WorkerBase* worker)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stateFollower = worker;
}

void CupsSchedulerView::WatchLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    QElapsedTimer sinceLook;
    while (!m_stopWatching) {
        if (m_followers.isEmpty()) {
            m_watchCondition.wait(lock, [this] { return m_stopWatching || !m_followers.isEmpty(); });
            continue;
        }
        // Anyone on the bus can send signals: however many come, the view looks no more
        // often than while a job prints.
        if (sinceLook.isValid() && !sinceLook.hasExpired(m_timing.busyLookMs)) {
            const auto rest = std::chrono::milliseconds(m_timing.busyLookMs - sinceLook.elapsed());
            m_watchCondition.wait_for(lock, rest, [this] { return m_stopWatching; });
            if (m_stopWatching)
                break;
        }
        m_lookNow = false;
        sinceLook.start();
        lock.unlock();
        const bool changed = WatchOnce();
        lock.lock();
        // A cancel of a printing job must reach its printer within a fraction of a second;
        // while nothing prints, a second's delay costs nothing and saves the scheduler's work.
        // While the scheduler's signals say when something changed, a look now and then
        // only guards against a signal that got lost.
        const bool signalsTrusted = m_trust.trusted(m_clock.elapsed());
        int pauseMs = signalsTrusted ? m_timing.signalledLookMs : m_timing.idleLookMs;
        if (changed || (!signalsTrusted && FollowedQueuePrints()))
            pauseMs = m_timing.busyLookMs;
        m_watchCondition.wait_for(lock, std::chrono::milliseconds(pauseMs),
                                  [this] { return m_stopWatching || m_lookNow; });
    }
}

bool CupsSchedulerView::FollowedQueuePrints() const
{
    for (const QString& queue : m_followers) {
        const auto jobs = m_lists.jobs.constFind(queue);
        if (jobs == m_lists.jobs.constEnd())
            continue;
        for (const CupsJob& job : jobs.value()) {
            if (CupsJobWatch::IsPrinting(job))
                return true;
        }
    }
    return false;
}

bool CupsSchedulerView::WatchOnce()
{
    std::lock_guard<std::mutex> connection(m_connection);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (InBackOff()) {
            m_trust.setListening(false);
            return false;
        }
        m_feed.setPushWanted(m_busListening);
    }
    int requests = 0;
    const CupsReply<bool> look = m_feed.Look(m_client, &requests);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        NoteResult(look.error, requests);
        // Signals can only arrive while the scheduler answers and pushes its events to
        // the bus the view listens on.
        m_trust.setListening(look.Ok() && m_busListening && m_feed.pushing());
        m_trust.setPresumed(m_feed.pushAlone());
        m_trust.lookDone(m_signalledSinceLook, look.Ok() && m_feed.readEvents(), m_clock.elapsed());
        m_signalledSinceLook = false;
        if (!look.Ok())
            return false;
        if (!look.value && m_listsAge.isValid()) {
            m_listsAge.start();  // nothing changed: what the view holds is current
            return false;
        }
    }
    FetchLists();
    if (!Reachable())
        m_feed.FetchFailed();
    // Events come in bursts: after a look that read some, another follows soon. Without a
    // subscription every look counts as a change, and the regular full fetch reads no
    // event; neither says anything of what follows.
    return m_feed.Subscribed() && m_feed.readEvents();
}

void CupsSchedulerView::setSignalsListening(bool listening)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_busListening == listening)
            return;
        m_busListening = listening;
        if (!listening)
            m_trust.setListening(false);
        // The next look makes or ends the pushed subscription.
        m_lookNow = true;
    }
    m_watchCondition.notify_all();
}

void CupsSchedulerView::signalArrived()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lookNow = true;
        m_signalledSinceLook = true;
        m_trust.signalArrived(m_clock.elapsed());
    }
    m_watchCondition.notify_all();
}

void CupsSchedulerView::signalSourceGone()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_trust.sourceGone();
        // The scheduler may have stopped with its notifier: the look finds out.
        m_lookNow = true;
    }
    m_watchCondition.notify_all();
}

bool CupsSchedulerView::waitsForSignals() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_trust.trusted(m_clock.elapsed());
}

int CupsSchedulerView::RequestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool CupsSchedulerView::Reachable() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_lastError.IsError();
}

QString CupsSchedulerView::LastErrorMessage() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError.message;
}
