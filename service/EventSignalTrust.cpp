/*
 * Keeps trust as a few flags fed by the view's reports. trusted() also lets the grace deadline
 * pass, so calling it is what turns an unannounced change into distrust.
 */
#include "EventSignalTrust.h"

void EventSignalTrust::setListening(bool listening)
{
    m_listening = listening;
    if (!listening) {
        m_proven = false;
        m_presumed = false;
        m_presumptionRevoked = false;
        m_unannouncedSince = -1;
    }
}

void EventSignalTrust::setPresumed(bool alone)
{
    m_presumed = m_listening && alone && !m_presumptionRevoked;
}

void EventSignalTrust::signalArrived(qint64 nowMs)
{
    if (!m_listening)
        return;
    // The signal of a change that a look read before it arrived.
    if (m_unannouncedSince >= 0 && nowMs - m_unannouncedSince <= m_graceMs) {
        m_proven = true;
        m_presumptionRevoked = false;
        m_unannouncedSince = -1;
    }
}

void EventSignalTrust::lookDone(bool signalled, bool readEvents, qint64 nowMs)
{
    if (!m_listening || !readEvents)
        return;
    if (signalled) {
        m_proven = true;
        m_presumptionRevoked = false;
        m_unannouncedSince = -1;
    } else if (m_unannouncedSince < 0) {
        m_unannouncedSince = nowMs;
    }
}

void EventSignalTrust::sourceGone()
{
    m_proven = false;
    m_presumed = false;
    m_unannouncedSince = -1;
}

bool EventSignalTrust::trusted(qint64 nowMs)
{
    // With 1000 ms grace, a change read at 5000 with no signal by 6001 drops proof and revokes the
    // presumption.
    if (m_unannouncedSince >= 0 && nowMs - m_unannouncedSince > m_graceMs) {
        m_proven = false;
        m_presumed = false;
        m_presumptionRevoked = true;
        m_unannouncedSince = -1;
    }
    return m_listening && (m_proven || m_presumed) && m_unannouncedSince < 0;
}
