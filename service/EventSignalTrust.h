// Whether the scheduler's D-Bus signals can be relied on to say when something changed,
// so that the scheduler view may wait for them instead of looking often. One rule, fed
// with what the view sees and the time (milliseconds of a monotonic clock).
//
// Proven: a change that a look read was announced by a signal, before the look ended or
// within the grace after it (the signal may still be on its way). Presumed: the pushed
// subscription is the scheduler's only one to D-Bus, so that its notifier is ours and
// sends every event we asked for; an idle scheduler sends none that could prove it.
// Disproven: a change read without a signal within the grace (a presumption then holds
// no more until a signal proves the bus or listening starts anew), or no longer
// listening (no bus, no pushed subscription, the scheduler not answering). The signals
// are trusted only while proven or presumed and no read change still waits for its
// signal.
#pragma once

#include <QtGlobal>

class EventSignalTrust
{
public:
    explicit EventSignalTrust(int graceMs = 1000)
        : m_graceMs(graceMs)
    {
    }

    // Whether signals can arrive at all: the bus is connected, the scheduler granted the
    // pushed subscription and answers. Not listening drops any proof.
    void setListening(bool listening);
    // Whether the pushed subscription is the only one to D-Bus (see above).
    void setPresumed(bool alone);
    // A signal of the scheduler's notifier arrived.
    void signalArrived(qint64 nowMs);
    // A look ended. signalled: a signal arrived since the look before ended; readEvents:
    // the look read events of the scheduler.
    void lookDone(bool signalled, bool readEvents, qint64 nowMs);
    // The signals' source went away (it may come back as another process): proof is
    // needed again.
    void sourceGone();

    // Whether the view may wait for signals.
    bool trusted(qint64 nowMs);

private:
    int m_graceMs;
    bool m_listening = false;
    bool m_proven = false;
    bool m_presumed = false;
    bool m_presumptionRevoked = false;  // a change came without its signal
    qint64 m_unannouncedSince = -1;  // a read change waits for its signal since then
};
