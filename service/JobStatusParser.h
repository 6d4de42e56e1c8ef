// Classification of lpstat's output for one queue: which jobs print, which printing job
// the user has cancelled, and whether the queue's status line reports printing.
#pragma once

#include "PrinterTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

class JobStatusParser
{
public:
    enum JobStatus
    {
        JobWaiting = 0,      // Alerts: none
        JobPrinting = 1,     // job-printing / processing-to-stop-point, or Processing seen
        JobOther = 2,        // alerts without a known keyword
        JobCanceled = 3,     // job-canceled-by-user
        JobLineRead = 4      // the job's own line was read
    };

    struct Result
    {
        QList<stJobState> listJob;  // the jobs classified as printing, in listing order
        QStringList cancelJobIds;   // printing jobs of previous that the user cancelled
    };

    // lines: the output of "lpstat -u <user> -W all -l -o <queue>", one entry per line;
    // previous: the jobs that the previous check classified as printing.
    static Result Parse(const QStringList& lines, const QList<stJobState>& previous);

    // True when the first line of "lpstat -p <queue>" reports that the queue prints.
    // The keyword is looked for behind the queue's name, so a queue whose name contains
    // it does not count as printing while idle.
    static bool QueueLineSaysPrinting(const QString& firstLine, const QString& queueName);
};
