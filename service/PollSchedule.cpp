#include "PollSchedule.h"

#include <algorithm>

PollSchedule::PollSchedule(const PollCadence& cadence, qint64 nowMs)
    : m_cadence(cadence)
    , m_lastQueryMs(nowMs)
{
}

bool PollSchedule::queueMatters(const Printer& printer)
{
    return printer.way == PrinterLink::Way::Network && printer.state == PRINTER_STATUS_READY;
}

PollSchedule::Decision PollSchedule::decide(const Printer& printer, qint64 nowMs) const
{
    Decision decision;
    decision.query = true;
    if (printer.way == PrinterLink::Way::Usb) {
        decision.passMs = m_cadence.usbMs;
        return decision;
    }
    if (printer.state == PRINTER_STATUS_OFFLINE) {
        decision.passMs = m_cadence.offlineMs;
        return decision;
    }
    // A ready printer that stopped answering is asked at the busy cadence until it
    // answers again or counts as gone.
    if (printer.state != PRINTER_STATUS_READY || printer.queuePrinting || printer.failuresInARow > 0) {
        decision.passMs = m_cadence.activeMs;
        return decision;
    }
    // Ready and idle: asked now and then all the same, so that one switched off or with
    // its cover opened while idle does not stay "ready".
    const qint64 sinceQuery = nowMs - m_lastQueryMs;
    decision.passMs = m_cadence.idleLookMs;
    decision.query = sinceQuery > m_cadence.idleQueryMs;
    decision.dueInMs = decision.query ? 0 : static_cast<int>(std::max<qint64>(1, m_cadence.idleQueryMs - sinceQuery));
    return decision;
}

PollSchedule::Failure PollSchedule::failed(PrinterLink::Way way, LinkFailure failure, int failuresBefore) const
{
    Failure result;
    if (way == PrinterLink::Way::Usb) {
        // Each USB failure stands alone: only a device that is gone turns it off-line.
        result.failuresInARow = 1;
        result.gone = failure == LinkFailure::DeviceGone;
        return result;
    }
    result.failuresInARow = failuresBefore + 1;
    result.gone = result.failuresInARow > m_cadence.networkFailLimit;
    return result;
}
