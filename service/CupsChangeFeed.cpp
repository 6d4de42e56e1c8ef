/*
 * Decides on each look whether the scheduler's job and queue lists must be fetched again. Look
 * first keeps the pulled subscription alive through keep, then keeps or cancels the pushed one
 * and, through askWhetherAlone, checks whether it is the scheduler's only D-Bus one; it then reads
 * the pulled subscription's events from m_nextSequence on. m_mustFetch carries a pending fetch
 * across looks until a change is reported, and every request passes through the count callback so
 * the caller's tally stays exact.
 */
#include "CupsChangeFeed.h"

#include <QStringList>

const QStringList& CupsChangeFeed::Events()
{
    // Every change of a job's or a queue's state; a job that only changes its reasons
    // is caught by the regular full look.
    static const QStringList events = {
        QStringLiteral("job-created"),          QStringLiteral("job-state-changed"),
        QStringLiteral("job-completed"),        QStringLiteral("job-stopped"),
        QStringLiteral("printer-state-changed"), QStringLiteral("printer-stopped"),
        QStringLiteral("printer-added"),        QStringLiteral("printer-deleted"),
    };
    return events;
}

CupsError CupsChangeFeed::keep(Subscription& subscription, CupsClient& client, const std::function<void()>& count,
                               bool* created)
{
    *created = false;
    // Renewal runs only on a granted subscription; a NotFound or Refused answer means the
    // scheduler no longer has it, so the id is cleared and the block below asks for a new one in
    // the same call.
    if (subscription.id > 0 && subscription.sinceRenewal.hasExpired(m_timing.renewAfterMs)) {
        CupsError renewed = client.RenewSubscription(subscription.id, m_timing.leaseSeconds);
        count();
        if (renewed.kind == CupsError::NotFound || renewed.kind == CupsError::Refused)
            subscription.id = 0;
        else if (renewed.IsError())
            return renewed;
        else
            subscription.sinceRenewal.start();
    }

    // With the default retryRefusedMs of 60000, a request refused at t=0 is next tried on the
    // first look after t=60 s.
    if (subscription.id <= 0
        && !(subscription.sinceRefusal.isValid() && !subscription.sinceRefusal.hasExpired(m_timing.retryRefusedMs))) {
        const CupsReply<int> made = client.CreateSubscription(Events(), m_timing.leaseSeconds, subscription.recipient);
        count();
        if (made.Ok()) {
            subscription.id = made.value;
            subscription.sinceRenewal.start();
            subscription.sinceRefusal.invalidate();
            *created = true;
        } else if (made.error.kind == CupsError::Refused || made.error.kind == CupsError::NotFound) {
            subscription.sinceRefusal.start();
        } else {
            return made.error;
        }
    }
    return CupsError();
}

void CupsChangeFeed::cancel(Subscription& subscription, CupsClient& client, const std::function<void()>& count)
{
    if (subscription.id <= 0)
        return;
    client.CancelSubscription(subscription.id);
    count();
    subscription.id = 0;
}

void CupsChangeFeed::askWhetherAlone(CupsClient& client, const std::function<void()>& count, bool created)
{
    if (m_push.id <= 0) {
        m_pushAlone = false;
        return;
    }
    // A recheck happens right after creation, or once the last answer is older than renewAfterMs
    // (100000 ms by default).
    if (!created && m_sinceAloneAsked.isValid() && !m_sinceAloneAsked.hasExpired(m_timing.renewAfterMs))
        return;
    const CupsReply<QList<CupsSubscription>> all = client.getSubscriptions();
    count();
    m_sinceAloneAsked.start();
    // Unknown counts as not alone: the signals then have to prove themselves.
    bool alone = all.Ok();
    for (const CupsSubscription& subscription : all.value) {
        // Any other subscription to a dbus: recipient means the signals may come from another
        // program's notifier.
        if (subscription.id != m_push.id && subscription.recipientUri.startsWith("dbus:"))
            alone = false;
    }
    m_pushAlone = alone;
}

CupsReply<bool> CupsChangeFeed::Look(CupsClient& client, int* requests)
{
    CupsReply<bool> reply;
    const std::function<void()> count = [requests] {
        if (requests)
            ++*requests;
    };
    // Every failure marks the lists as unknown, so the first successful look after it reports a
    // change.
    const auto fail = [this, &reply](const CupsError& error) {
        m_mustFetch = true;
        reply.error = error;
        return reply;
    };
    m_readEvents = false;

    bool created = false;
    const CupsError pulled = keep(m_pull, client, count, &created);
    if (pulled.IsError())
        return fail(pulled);
    if (created) {
        m_nextSequence = 1;
        m_mustFetch = true;  // what happened before the subscription is not in its events
    }

    if (m_pushWanted) {
        // created is reused: after this call it tells whether the pushed subscription is new,
        // which askWhetherAlone needs.
        const CupsError pushed = keep(m_push, client, count, &created);
        if (pushed.IsError())
            return fail(pushed);
        askWhetherAlone(client, count, created);
    } else {
        cancel(m_push, client, count);
        m_pushAlone = false;
    }

    // Without a pulled subscription every look counts as a change.
    bool changed = m_mustFetch || m_pull.id <= 0;
    if (m_pull.id > 0) {
        const CupsReply<CupsEvents> events = client.GetEvents(m_pull.id, m_nextSequence);
        count();
        if (events.error.kind == CupsError::NotFound) {
            // The scheduler restarted or let the lease run out: subscribe again next look,
            // the pushed subscription too (a restarted scheduler has forgotten it as well).
            m_pull.id = 0;
            cancel(m_push, client, count);
            m_pushAlone = false;
            changed = true;
        } else if (!events.Ok()) {
            return fail(events.error);
        } else {
            // The next read starts after the last event returned, so each event is read once.
            m_nextSequence = events.value.nextSequence;
            m_readEvents = events.value.count > 0;
            changed = changed || m_readEvents;
        }
    }

    // With the default fullLookMs of 5000, a change is reported at least every 5 s; the timer
    // restarts only when a change is reported.
    if (!m_sinceFetchReported.isValid() || m_sinceFetchReported.hasExpired(m_timing.fullLookMs))
        changed = true;
    if (changed) {
        m_sinceFetchReported.start();
        m_mustFetch = false;
    }
    reply.value = changed;
    return reply;
}

void CupsChangeFeed::Close(CupsClient& client, int* requests)
{
    const std::function<void()> count = [requests] {
        if (requests)
            ++*requests;
    };
    // Events after the subscription ends are lost, so a later look has to fetch the lists.
    if (m_pull.id > 0)
        m_mustFetch = true;
    cancel(m_pull, client, count);
    cancel(m_push, client, count);
    m_pushAlone = false;
}
