// What printer-service knows of the CUPS scheduler, shared by every status worker: each
// queue's state and the jobs that are not completed. A question is answered from what was
// fetched during the last 100 ms; only when that is older does the view ask the scheduler
// again, over one kept connection, so the cost follows the workers' cadence and not their
// number. After a failed request the view answers "unknown" at once for a while instead
// of letting every worker wait for its own time-out.
#pragma once

#include "CupsClient.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>

#include <mutex>

class CupsSchedulerView
{
public:
    struct Timing
    {
        int maxAgeMs = 100;             // answers older than this are fetched again
        int requestTimeoutMs = 2000;    // bound of one request
        int retryAfterFailureMs = 3000; // no request for this long after a failed one
    };

    CupsSchedulerView();
    explicit CupsSchedulerView(const Timing& timing);

    // The queue's state; an error when the scheduler cannot be asked.
    CupsReply<CupsQueueState> QueueState(const QString& queue);
    // The queue's jobs that are not completed, of every user.
    CupsReply<QList<CupsJob>> ActiveJobs(const QString& queue);
    // The state of a job that left the list of active jobs (asked once per job and call).
    CupsReply<CupsJob> FinishedJob(int jobId);

    // Requests sent to the scheduler so far (for the benchmark and tests).
    int RequestCount() const;
    // True while the scheduler answers; false after a failed request until one succeeds.
    bool Reachable() const;
    QString LastErrorMessage() const;

private:
    // Called with m_mutex held.
    bool InBackOff() const;
    void NoteResult(const CupsError& error);
    // Fetches again through fetch when the answer is older than maxAgeMs and hands the
    // value to store; the error of the fetch, or of the failure being waited out.
    template <typename T, typename Store>
    CupsError Refresh(QElapsedTimer& age, CupsReply<T> (CupsClient::*fetch)(), const Store& store);

    Timing m_timing;
    mutable std::mutex m_mutex;  // also serialises the one connection
    CupsClient m_client;

    QHash<QString, CupsQueueState> m_queues;
    QElapsedTimer m_queuesAge;
    QHash<QString, QList<CupsJob>> m_jobs;
    QElapsedTimer m_jobsAge;

    QElapsedTimer m_sinceFailure;
    CupsError m_lastError;
    int m_requests = 0;
};
