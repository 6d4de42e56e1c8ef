// The job rule of a status worker: which of its queue's jobs print, and which printing
// job the user has cancelled in CUPS, so that the printer is told to cancel too.
#pragma once

#include "CupsClient.h"
#include "PrinterRecords.h"

#include <QList>

#include <functional>

class CupsJobWatch
{
public:
    enum JobStatus
    {
        JobPrinting = 1
    };

    struct Result
    {
        QList<stJobState> listJob;   // the jobs that print now (strJobID: the CUPS job id)
        QList<int> cancelJobIds;     // printing jobs that the user cancelled: one printer cancel each
    };

    using FinishedJobLookup = std::function<CupsReply<CupsJob>(int jobId)>;

    // active: the queue's jobs that are not completed; previous: the jobs that the last
    // check found printing; finished: the final state of a job that left the active list.
    static Result Check(const QList<CupsJob>& active, const QList<stJobState>& previous,
                        const FinishedJobLookup& finished);

    // Processing, or the reasons say the printer has it.
    static bool IsPrinting(const CupsJob& job);
    static bool IsCanceledByUser(const CupsJob& job);
};
