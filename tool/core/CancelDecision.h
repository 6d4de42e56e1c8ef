// When printer-tool cancels a job in CUPS, and which one: the printer's own cancel
// button ends the job on the printer, and the tool ends it in CUPS too, so that the
// scheduler does not send it again.
#pragma once

#include "CupsClient.h"
#include "PrinterRecords.h"

#include <QList>
#include <QString>

namespace CancelDecision {

// True when the printer has just started cancelling (a state seen cancelling after one
// that was not): once per cancel on the printer, however often it is read meanwhile.
bool PrinterStartedCancelling(const stPrinterState& before, const stPrinterState& after);

// The ids of the queue's jobs to cancel: the one that CUPS is processing on it; never a
// pending or held job, never a job of another queue.
QList<int> JobsToCancel(const QString& queue, const QList<CupsJob>& jobs);

}  // namespace CancelDecision
