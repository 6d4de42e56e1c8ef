// When a status worker asks its printer: from the way it is reached, its last state, the
// failures in a row and whether its CUPS queue prints. Holds only the time of the last
// query; the caller gives the time ("now", in ms of any monotonic clock) to every call.
#pragma once

#include "PrinterLink.h"

#include <QtGlobal>

// How often a printer is asked, and when it counts as gone.
struct PollCadence
{
    int usbMs = 1500;          // a USB printer, whatever its state
    int offlineMs = 10000;     // a network printer that counts as gone
    int activeMs = 1000;       // any state but ready and idle; ready after a failed query
    int idleQueryMs = 30000;   // a ready network printer whose queue does not print
    int idleLookMs = 100;      // the look at a ready, idle printer between its queries
    int networkFailLimit = 5;  // a network printer is gone after more failures in a row
};

class PollSchedule
{
public:
    struct Printer
    {
        PrinterLink::Way way = PrinterLink::Way::Network;
        int state = PRINTER_STATUS_OFFLINE;  // enPrinterStatus of the last reply
        int failuresInARow = 0;
        bool queuePrinting = false;          // looked at only when queueMatters()
    };

    struct Decision
    {
        bool query = false;
        // A query: the pass that follows it, until the next look. No query: the time to
        // look again when nothing else says so.
        int passMs = 0;
        // No query: the time until the printer is due for one.
        int dueInMs = 0;
    };

    struct Failure
    {
        int failuresInARow = 0;
        bool gone = false;  // the printer now counts as gone (shown off-line)
    };

    PollSchedule(const PollCadence& cadence, qint64 nowMs);

    const PollCadence& cadence() const { return m_cadence; }

    // Whether the decision depends on the queue's state (so it is worth asking CUPS).
    static bool queueMatters(const Printer& printer);

    Decision decide(const Printer& printer, qint64 nowMs) const;
    // A query starts now.
    void queried(qint64 nowMs) { m_lastQueryMs = nowMs; }
    // A query failed; failuresBefore: the failures in a row before it.
    Failure failed(PrinterLink::Way way, LinkFailure failure, int failuresBefore) const;

private:
    PollCadence m_cadence;
    qint64 m_lastQueryMs;
};
