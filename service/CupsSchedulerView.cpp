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

CupsError CupsSchedulerView::BackOffError() const
{
    return m_lastError;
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

CupsReply<CupsQueueState> CupsSchedulerView::QueueState(const QString& queue)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CupsReply<CupsQueueState> reply;
    if (!m_queuesAge.isValid() || m_queuesAge.hasExpired(m_timing.maxAgeMs)) {
        if (InBackOff()) {
            reply.error = BackOffError();
            return reply;
        }
        const CupsReply<QList<CupsQueue>> fetched = m_client.GetQueues();
        NoteResult(fetched.error);
        if (!fetched.Ok()) {
            reply.error = fetched.error;
            return reply;
        }
        m_queues.clear();
        for (const CupsQueue& entry : fetched.value)
            m_queues.insert(entry.name, entry.state);
        m_queuesAge.start();
    }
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
    if (!m_jobsAge.isValid() || m_jobsAge.hasExpired(m_timing.maxAgeMs)) {
        if (InBackOff()) {
            reply.error = BackOffError();
            return reply;
        }
        const CupsReply<QList<CupsJob>> fetched = m_client.GetActiveJobs();
        NoteResult(fetched.error);
        if (!fetched.Ok()) {
            reply.error = fetched.error;
            return reply;
        }
        m_jobs.clear();
        for (const CupsJob& job : fetched.value)
            m_jobs[job.queue].append(job);
        m_jobsAge.start();
    }
    reply.value = m_jobs.value(queue);
    return reply;
}

CupsReply<CupsJob> CupsSchedulerView::FinishedJob(int jobId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (InBackOff()) {
        CupsReply<CupsJob> reply;
        reply.error = BackOffError();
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
