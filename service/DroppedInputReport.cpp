/*
 * Turns counts of dropped input into journal warnings. It remembers the last count, per file for
 * skipped lines, so a warning is written only when a nonzero count differs from the one before.
 */
#include "DroppedInputReport.h"

#include "EventLog.h"

void DroppedInputReport::QueuesLeftOut(int leftOut, int cap)
{
    if (leftOut > 0 && leftOut != m_queuesLeftOut) {
        EventLog::Write(EventLog::Level::Warning,
                        QStringLiteral("only the first %1 queues are watched; %2 more left out").arg(cap).arg(leftOut));
    }
    // Kept even when zero, so a count that returns after a clean cycle warns again: 2 left out,
    // then 0, then 2 writes two warnings.
    m_queuesLeftOut = leftOut;
}

void DroppedInputReport::LinesSkipped(const QString& file, int skipped, int maxLength)
{
    const int before = m_linesSkipped.value(file, 0);
    if (skipped > 0 && skipped != before) {
        EventLog::Write(EventLog::Level::Warning, QStringLiteral("%1: %2 %3 longer than %4 bytes skipped")
                                                      .arg(file)
                                                      .arg(skipped)
                                                      .arg(skipped == 1 ? QStringLiteral("line")
                                                                        : QStringLiteral("lines"))
                                                      .arg(maxLength));
    }
    if (skipped > 0)
        m_linesSkipped.insert(file, skipped);
    else
        m_linesSkipped.remove(file);
}
