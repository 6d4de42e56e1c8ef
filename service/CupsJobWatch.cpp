#include "CupsJobWatch.h"

namespace {

bool Contains(const QList<stJobState>& jobs, int id)
{
    const QString text = QString::number(id);
    for (const stJobState& job : jobs) {
        if (job.strJobID == text)
            return true;
    }
    return false;
}

}  // namespace

bool CupsJobWatch::IsPrinting(const CupsJob& job)
{
    return job.state == CupsJobState::Processing || job.reasons.contains(QStringLiteral("job-printing"))
           || job.reasons.contains(QStringLiteral("processing-to-stop-point"));
}

bool CupsJobWatch::IsCanceledByUser(const CupsJob& job)
{
    return job.reasons.contains(QStringLiteral("job-canceled-by-user"));
}

CupsJobWatch::Result CupsJobWatch::Check(const QList<CupsJob>& active, const QList<stJobState>& previous,
                                         const FinishedJobLookup& finished)
{
    Result result;
    QList<int> activeIds;
    for (const CupsJob& job : active) {
        activeIds.append(job.id);
        if (IsCanceledByUser(job)) {
            // Still stopping in CUPS: the printer is told once, and the job is no longer
            // counted as printing, so the next check cannot tell it again.
            if (Contains(previous, job.id) && !result.cancelJobIds.contains(job.id))
                result.cancelJobIds.append(job.id);
        } else if (IsPrinting(job)) {
            result.listJob.append({QString::number(job.id), JobPrinting});
        }
    }

    for (const stJobState& seen : previous) {
        bool numeric = false;
        const int id = seen.strJobID.toInt(&numeric);
        if (!numeric || activeIds.contains(id))
            continue;
        // The job left the active list: only its final state tells whether the user
        // cancelled it while the printer had it.
        const CupsReply<CupsJob> last = finished ? finished(id) : CupsReply<CupsJob>{};
        if (last.Ok()) {
            if (IsCanceledByUser(last.value) && !result.cancelJobIds.contains(id))
                result.cancelJobIds.append(id);
        } else if (last.error.kind != CupsError::NotFound) {
            result.listJob.append(seen);  // the scheduler did not answer: ask again next time
        }
    }
    return result;
}
