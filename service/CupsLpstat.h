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
    static QStringList JobListing(const QString& user, const QString& queueName);

    // The CUPS user whose jobs are listed: the last component of the home directory.
    static QString CurrentUser();

    static QStringList SplitLines(const QByteArray& output);
};
