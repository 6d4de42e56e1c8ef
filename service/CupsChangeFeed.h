// Tells printer-service's view of the CUPS scheduler when what it holds may be out of
// date, for the price of one small request: the scheduler's own events, through an IPP
// subscription read with Get-Notifications, instead of the whole job and queue lists on
// every look. Where the scheduler grants no subscription every look counts as a change,
// and a new subscription is asked for a minute later.
//
// While the view listens on the system bus, the feed also keeps a second subscription to
// the same events that the scheduler pushes to D-Bus ("dbus://"): its signals only say
// when to look, the looks still read this feed.
#pragma once

#include "CupsClient.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <functional>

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
    bool Subscribed() const { return m_pull.id > 0; }
    // Whether the last look read events of that subscription (not a change reported for
    // another reason: a new subscription, a failed fetch, the regular full look).
    bool readEvents() const { return m_readEvents; }

    // Whether the looks keep the pushed subscription: created (and asked again a minute
    // after a refusal), renewed, and cancelled once no longer wanted.
    void setPushWanted(bool wanted) { m_pushWanted = wanted; }
    // Whether the scheduler granted the pushed subscription.
    bool pushing() const { return m_push.id > 0; }
    // Whether the pushed subscription is the scheduler's only one to D-Bus, as last asked
    // (when it was made, then at every renewal). The scheduler lets one notifier process
    // send at a time; with no other program's subscription to D-Bus that one is ours, and
    // the signals carry every event the view asked for.
    bool pushAlone() const { return m_pushAlone; }

    // The fetch that a change asked for failed: the next look asks for it again.
    void FetchFailed() { m_mustFetch = true; }

    // Ends the subscriptions (when the service stops), if there are any.
    void Close(CupsClient& client, int* requests);

    // The events the subscriptions cover.
    static const QStringList& Events();
    // Where the scheduler sends the pushed subscription's events.
    static QByteArray pushRecipient() { return QByteArrayLiteral("dbus://"); }

private:
    struct Subscription
    {
        explicit Subscription(const QByteArray& to = QByteArray())
            : recipient(to)
        {
        }

        QByteArray recipient;  // empty: pulled with Get-Notifications
        int id = 0;            // 0: none
        QElapsedTimer sinceRenewal;
        QElapsedTimer sinceRefusal;
    };

    // Renews the subscription when due, or asks for one unless refused within the last
    // retryRefusedMs; *created tells whether a new one was granted. An error only when
    // the scheduler could not be asked.
    CupsError keep(Subscription& subscription, CupsClient& client, const std::function<void()>& count, bool* created);
    // Cancels the subscription, if there is one.
    static void cancel(Subscription& subscription, CupsClient& client, const std::function<void()>& count);
    // Asks the scheduler whether the pushed subscription is its only one to D-Bus, when it
    // was just made or the last answer is as old as a renewal.
    void askWhetherAlone(CupsClient& client, const std::function<void()>& count, bool created);

    Timing m_timing;
    Subscription m_pull;
    Subscription m_push{pushRecipient()};
    bool m_pushWanted = false;
    bool m_pushAlone = false;
    QElapsedTimer m_sinceAloneAsked;
    int m_nextSequence = 1;
    bool m_mustFetch = true;         // the lists are not known to be current
    bool m_readEvents = false;
    QElapsedTimer m_sinceFetchReported;
};
