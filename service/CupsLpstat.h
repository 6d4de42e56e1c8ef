// Runs CUPS's lpstat directly (no shell) with LC_ALL=C and returns what it printed.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class CupsLpstat
{
public:
    // Standard output of "lpstat <arguments>"; empty when lpstat cannot be started.
    // A run that takes longer than timeoutMs is killed and gives what it printed so far.
    static QByteArray Run(const QStringList& arguments, int timeoutMs = 10000);

    // First line of "lpstat -p <queue>", decoded as UTF-8; empty when there is none.
    static QString QueueStatusLine(const QString& queueName);

    // Lines of "lpstat -u <user> -W all -l -o <queue>", decoded as UTF-8.
    // CUPS names the jobs of a queue whose name holds non-ASCII letters (or blanks) by
    // the percent-encoded name, and "-o" then matches none of them; for such a queue
    // every queue's jobs are listed and only the blocks of this queue's jobs are kept.
    static QStringList JobListing(const QString& user, const QString& queueName);

    // The queue name as CUPS writes it in job ids: bytes of the UTF-8 form below 0x21,
    // above 0x7E and "%" percent-encoded with upper-case hex digits.
    static QString JobIdQueueName(const QString& queueName);

    // Keeps the job lines whose id is "<jobIdQueueName>-<n>", each with the tab lines
    // that follow it; drops other queues' jobs and everything before the first job.
    static QStringList KeepJobsOfQueue(const QStringList& lines, const QString& jobIdQueueName);

    // The CUPS user whose jobs are listed: the last component of the home directory.
    static QString CurrentUser();

    static QStringList SplitLines(const QByteArray& output);
};
