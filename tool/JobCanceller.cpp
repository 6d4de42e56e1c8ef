/*
 * Collects queue names from any thread under a mutex. On the worker thread, each pass takes the
 * whole batch and, through a CUPS client, cancels the jobs that CancelDecision picks from each
 * queue's active jobs. Every attempt is logged and written to the event log, and each queue's
 * outcome is signalled afterwards.
 */
#include "JobCanceller.h"

#include "CancelDecision.h"
#include "CupsClient.h"
#include "DebugLog.h"
#include "EventLog.h"

JobCanceller::JobCanceller(QObject* parent)
    : WorkerBase(parent)
{
}

void JobCanceller::Request(const QString& queue)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.append(queue);
    }
    Wake();
}

bool JobCanceller::CancelProcessingJob(const QString& queue)
{
    if (queue.isEmpty())
        return false;
    CupsClient cups(kCancelTimeoutMs);
    // The quit flag serves as the abort flag, so a pending CUPS request can be cut short when the
    // worker is asked to quit.
    cups.SetAbortFlag(&m_quit);
    const CupsReply<QList<CupsJob>> jobs = cups.GetActiveJobs(queue);
    if (!jobs.Ok()) {
        VLOG("cannot list the jobs of %s: %s", queue.toLocal8Bit().constData(),
             jobs.error.message.toLocal8Bit().constData());
        return false;
    }
    bool cancelled = false;
    for (int id : CancelDecision::JobsToCancel(queue, jobs.value)) {
        const CupsError error = cups.CancelJob(id);
        VLOG("cancel job %d of %s: %s", id, queue.toLocal8Bit().constData(),
             error.IsError() ? error.message.toLocal8Bit().constData() : "done");
        // This becomes true once any single cancel succeeds, and a later refusal does not undo it.
        cancelled = cancelled || !error.IsError();
        EventLog::Write(error.IsError() ? EventLog::Level::Error : EventLog::Level::Info,
                        error.IsError() ? QStringLiteral("[%1] cancel of job %2 refused by CUPS: %3").arg(queue).arg(id).arg(error.message)
                                        : QStringLiteral("[%1] job %2 cancelled in CUPS: the printer is cancelling").arg(queue).arg(id));
    }
    return cancelled;
}

void JobCanceller::RunPass()
{
    QStringList requests;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping empties the shared list under the lock. Requests made during the pass wait for
        // the next one, and the CUPS calls run unlocked.
        requests.swap(m_requests);
    }
    for (const QString& queue : qAsConst(requests)) {
        // Requests not yet served when quit comes are dropped without a signal.
        if (IsQuitRequested())
            return;
        VLOG("cancel by printer %s", queue.toLocal8Bit().constData());
        const bool cancelled = CancelProcessingJob(queue);
        emit SgnCancelDone(queue, cancelled);
    }
}

void JobCanceller::SlotTaskStart()
{
    RunPassesUntilQuit(kIdleWakeMs, [this](bool) { RunPass(); });
}
