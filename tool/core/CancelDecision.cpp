/*
 * Two stateless checks: whether a pair of states is the step into cancelling, and which job ids on
 * a queue CUPS is processing.
 */
#include "CancelDecision.h"

namespace CancelDecision {

bool PrinterStartedCancelling(const stPrinterState& before, const stPrinterState& after)
{
    return before.enCurrentStatus != PRINTER_STATUS_CANCELING && after.enCurrentStatus == PRINTER_STATUS_CANCELING;
}

QList<int> JobsToCancel(const QString& queue, const QList<CupsJob>& jobs)
{
    QList<int> ids;
    // An empty queue name yields no ids, so it never matches jobs whose queue is empty.
    if (queue.isEmpty())
        return ids;
    for (const CupsJob& job : jobs) {
        if (job.queue == queue && job.state == CupsJobState::Processing)
            ids.append(job.id);
    }
    return ids;
}

}  // namespace CancelDecision
