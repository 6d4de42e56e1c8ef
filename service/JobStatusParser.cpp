/*
 * Reads a job listing line by line. An untabbed line of at least four words opens a job named by
 * its first word, and the tabbed Alerts and Status lines under it decide its state. Printing jobs
 * go to listJob, and a user cancel of a job the previous result held as printing goes to
 * cancelJobIds. QueueLineSaysPrinting judges a queue's first status line alone.
 */
#include "JobStatusParser.h"

#include "UtilLog.h"

JobStatusParser::Result JobStatusParser::Parse(const QStringList& lines, const QList<stJobState>& previous)
{
    Result result;
    stJobState job;
    bool processing = false;

    for (const QString& line : lines) {
        VLOG("line:%s", line.toLocal8Bit().constData());

        // An untabbed line of fewer than four words keeps the current job, so the tabbed lines
        // after it still apply to that job.
        if (!line.startsWith(QLatin1Char('\t'))) {
            const QStringList parts = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (parts.size() >= 4) {
                job.strJobID = parts.first();
                job.iJobStatus = JobLineRead;
                // Reset per job, so one job's Processing status cannot mark the next job as
                // printing.
                processing = false;
                VLOG("685 line:%s stJob.strJobID: %s", line.toLocal8Bit().constData(),
                     job.strJobID.toLocal8Bit().constData());
            }
            continue;
        }

        const QString text = line.trimmed();
        // The Chinese prefixes match the same lines in a listing in that locale.
        if (text.startsWith(QLatin1String("Alerts:")) || text.startsWith(QStringLiteral("警告"))) {
            if (text.contains(QLatin1String("none"))) {
                job.iJobStatus = JobWaiting;
            } else if (text.contains(QLatin1String("job-printing"))
                       || text.contains(QLatin1String("processing-to-stop-point"))) {
                job.iJobStatus = JobPrinting;
                result.listJob.append(job);
            } else if (text.contains(QLatin1String("job-canceled-by-user"))) {
                job.iJobStatus = JobCanceled;
                for (const stJobState& seen : previous) {
                    VLOG("cancle 637 m_stCurrentPrinter.listJob[i].strJobID :%s   stJob.strJobID:%s\n",
                         seen.strJobID.toLocal8Bit().constData(), job.strJobID.toLocal8Bit().constData());
                    if (seen.strJobID == job.strJobID && seen.iJobStatus == JobPrinting) {
                        // One cancel per job and check: a second one would reach the
                        // printer after the first and stop whatever it prints next.
                        if (!result.cancelJobIds.contains(job.strJobID))
                            result.cancelJobIds.append(job.strJobID);
                        break;
                    }
                }
            } else if (processing) {
                job.iJobStatus = JobPrinting;
                result.listJob.append(job);
            } else {
                job.iJobStatus = JobOther;
            }
        } else if (text.startsWith(QLatin1String("Status:")) || text.startsWith(QStringLiteral("状态"))) {
            if (text.contains(QLatin1String("Processing")))
                processing = true;
        }
    }
    return result;
}

bool JobStatusParser::QueueLineSaysPrinting(const QString& firstLine, const QString& queueName)
{
    // "printer <queue> now printing <queue>-<id>. ..." or "printer <queue> is idle. ...":
    // the keyword is looked for behind the queue's name.
    const QString prefix = QStringLiteral("printer ") + queueName + QLatin1Char(' ');
    // With queue "printing", "printer printing is idle." leaves "is idle.", which does not match;
    // without the prefix cut, the name itself would match.
    const QString text = !queueName.isEmpty() && firstLine.startsWith(prefix) ? firstLine.mid(prefix.size())
                                                                              : firstLine;
    return text.contains(QLatin1String("printing")) || text.contains(QStringLiteral("正在打印"));
}
