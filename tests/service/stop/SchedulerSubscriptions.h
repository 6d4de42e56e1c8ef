// What a test's private scheduler holds of event subscriptions, asked over IPP
// (Get-Subscriptions of every user) through libcups, independently of the code under test.
#pragma once

#include <QList>
#include <QString>

struct SchedulerSubscriptions
{
    bool ok = false;   // false: the scheduler could not be asked (see error)
    QString error;
    QList<int> ids;    // notify-subscription-id of each subscription

    // Asks the scheduler listening on 127.0.0.1:port.
    static SchedulerSubscriptions Ask(int port);

    // For failure messages.
    QString Describe() const;
};
