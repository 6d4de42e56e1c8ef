// Tells printer-service's view of the CUPS scheduler when what it holds may be out of
// date, for the price of one small request: the scheduler's own events, through an IPP
// subscription read with Get-Notifications, instead of the whole job and queue lists on
// every look. Where the scheduler grants no subscription every look counts as a change,
// and a new subscription is asked for a minute later.
#pragma once

#include "CupsClient.h"

#include <QElapsedTimer>

class CupsChangeFeed
{
public:
    struct Timing
    {
        int leaseSeconds = 300;        // the scheduler ends a subscription nobody renews
        int renewAfterMs = 100000;     // renewed well before that
        int retryRefusedMs = 60000;    // after a refused subscription
        int fullLookMs = 5000;         // a change is reported at least this often anyway
    };

    CupsChangeFeed() = default;
    explicit CupsChangeFeed(const Timing& timing)
        : m_timing(timing)
    {
    }

    // Whether the lists have to be fetched again: after events, a new subscription, a
    // failed look, or when no subscription is granted. An error when the scheduler could
    // not be asked. Every request sent is counted in *requests.
    CupsReply<bool> Look(CupsClient& client, int* requests);

    // Whether the scheduler granted a subscription that the looks read.
    bool Subscribed() const { return m_id > 0; }

    // The fetch that a change asked for failed: the next look asks for it again.
    void FetchFailed() { m_mustFetch = true; }

    // Ends the subscription (when the service stops), if there is one.
    void Close(CupsClient& client, int* requests);

    // The events the subscription covers.
    static const QStringList& Events();

private:
    Timing m_timing;
    int m_id = 0;                    // 0: no subscription
    int m_nextSequence = 1;
    bool m_mustFetch = true;         // the lists are not known to be current
    QElapsedTimer m_sinceRenewal;
    QElapsedTimer m_sinceRefusal;
    QElapsedTimer m_sinceFetchReported;
};
