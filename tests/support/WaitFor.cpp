/*
 * Polls a predicate until it holds or a deadline passes.
 */
#include "WaitFor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

bool waitFor(const std::function<bool()>& predicate, int deadlineMs, int intervalMs)
{
    QDeadlineTimer deadline(deadlineMs);
    for (;;) {
        if (predicate())
            return true;
        // A final check after the deadline still counts a condition that became true during the
        // last sleep.
        if (deadline.hasExpired())
            return predicate();
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, intervalMs);
        // The sleep never runs past the deadline.
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(intervalMs, deadline.remainingTime())));
    }
}
