#include "CupsSchedulerView.h"

#include "PrinterEventReporter.h"

CupsSchedulerView::CupsSchedulerView()
    : CupsSchedulerView(Timing())
{
}

CupsSchedulerView::CupsSchedulerView(const Timing& timing)
    : m_timing(timing)
    , m_client(timing.requestTimeoutMs)
{
}

bool CupsSchedulerView::InBackOff() const
{
    return m_lastError.IsError() && m_sinceFailure.isValid()
           && !m_sinceFailure.hasExpired(m_timing.retryAfterFailureMs);
}

void CupsSchedulerView::NoteResult(const CupsError& error)
{
    ++m_requests;
    // A job or queue that does not exist is an answer, not a failure of the scheduler.
    if (error.IsError() && error.kind != CupsError::NotFound) {
        m_lastError = error;
        m_sinceFailure.start();
    } else {
        m_lastError = CupsError();
    }
    // One journal line when the scheduler stops answering and one when it is back; an IPP
    // error is an answer.
    const bool unreachable = error.kind == CupsError::Unreachable || error.kind == CupsError::TimedOut;
    SchedulerEventReporter::Shared().Reachable(!unreachable, error.message);
}

template <typename T, typename Store>
CupsError CupsSchedulerView::Refresh(QElapsedTimer& age, CupsReply<T> (CupsClient::*fetch)(), const Store& store)
{
    if (age.isValid() && !age.hasExpired(m_timing.maxAgeMs))
        return CupsError();
    if (InBackOff())
        return m_lastError;
    const CupsReply<T> fetched = (m_client.*fetch)();
    NoteResult(fetched.error);
    if (!fetched.Ok())
        return fetched.error;
    store(fetched.value);
    age.start();
    return CupsError();
}

CupsReply<CupsQueueState> CupsSchedulerView::QueueState(const QString& queue)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CupsReply<CupsQueueState> reply;
    reply.error = Refresh(m_queuesAge, &CupsClient::GetQueues, [this](const QList<CupsQueue>& queues) {
        m_queues.clear();
        for (const CupsQueue& entry : queues)
            m_queues.insert(entry.name, entry.state);
    });
    if (!reply.Ok())
        return reply;
    const auto found = m_queues.constFind(queue);
    if (found == m_queues.constEnd())
        reply.error = {CupsError::NotFound, QStringLiteral("the scheduler has no such queue")};
    else
        reply.value = found.value();
    return reply;
}

CupsReply<QList<CupsJob>> CupsSchedulerView::ActiveJobs(const QString& queue)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CupsReply<QList<CupsJob>> reply;
    reply.error = Refresh(m_jobsAge, &CupsClient::GetAllActiveJobs, [this](const QList<CupsJob>& jobs) {
        m_jobs.clear();
        for (const CupsJob& job : jobs)
            m_jobs[job.queue].append(job);
    });
    if (reply.Ok())
        reply.value = m_jobs.value(queue);
    return reply;
}

CupsReply<CupsJob> CupsSchedulerView::FinishedJob(int jobId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (InBackOff()) {
        CupsReply<CupsJob> reply;
        reply.error = m_lastError;
        return reply;
    }
    CupsReply<CupsJob> reply = m_client.GetJob(jobId);
    NoteResult(reply.error);
    return reply;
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
