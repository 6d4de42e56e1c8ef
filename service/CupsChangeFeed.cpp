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

CupsReply<bool> CupsChangeFeed::Look(CupsClient& client, int* requests)
{
    CupsReply<bool> reply;
    const auto count = [requests] {
        if (requests)
            ++*requests;
    };
    const auto fail = [this, &reply](const CupsError& error) {
        m_mustFetch = true;
        reply.error = error;
        return reply;
    };

    if (m_id > 0 && m_sinceRenewal.hasExpired(m_timing.renewAfterMs)) {
        const CupsError renewed = client.RenewSubscription(m_id, m_timing.leaseSeconds);
        count();
        if (renewed.kind == CupsError::NotFound || renewed.kind == CupsError::Refused)
            m_id = 0;
        else if (renewed.IsError())
            return fail(renewed);
        else
            m_sinceRenewal.start();
    }

    if (m_id <= 0 && !(m_sinceRefusal.isValid() && !m_sinceRefusal.hasExpired(m_timing.retryRefusedMs))) {
        const CupsReply<int> created = client.CreateSubscription(Events(), m_timing.leaseSeconds);
        count();
        if (created.Ok()) {
            m_id = created.value;
            m_nextSequence = 1;
            m_sinceRenewal.start();
            m_sinceRefusal.invalidate();
            m_mustFetch = true;  // what happened before the subscription is not in its events
        } else if (created.error.kind == CupsError::Refused || created.error.kind == CupsError::NotFound) {
            m_sinceRefusal.start();
        } else {
            return fail(created.error);
        }
    }

    bool changed = m_mustFetch || m_id <= 0;
    if (m_id > 0) {
        const CupsReply<CupsEvents> events = client.GetEvents(m_id, m_nextSequence);
        count();
        if (events.error.kind == CupsError::NotFound) {
            // The scheduler restarted or let the lease run out: subscribe again next look.
            m_id = 0;
            changed = true;
        } else if (!events.Ok()) {
            return fail(events.error);
        } else {
            m_nextSequence = events.value.nextSequence;
            changed = changed || events.value.count > 0;
        }
    }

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
    if (m_id <= 0)
        return;
    client.CancelSubscription(m_id);
    if (requests)
        ++*requests;
    m_id = 0;
    m_mustFetch = true;
}
