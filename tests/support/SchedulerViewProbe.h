// What the tests of the scheduler view read off it: the requests it sends over a stretch
// of time and whether a job is in what it holds. Header only, like SharedListProbe.h, so
// that the support library needs no service code.
#pragma once

#include "CupsSchedulerView.h"

#include <QElapsedTimer>
#include <QString>
#include <QtTest>

// Requests the view sends in ms milliseconds, and its rate per second.
struct Rate
{
    int requests = 0;
    qint64 ms = 0;
    double perSecond() const { return ms > 0 ? requests * 1000.0 / ms : 0; }
    QString describe() const { return QStringLiteral("%1 requests in %2 ms").arg(requests).arg(ms); }
};

// The test's event loop runs meanwhile, so that signals reach the view.
inline Rate Measure(const CupsSchedulerView& view, int ms)
{
    Rate rate;
    const int before = view.RequestCount();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(ms);
    rate.requests = view.RequestCount() - before;
    rate.ms = clock.elapsed();
    return rate;
}

inline bool HasJob(const CupsReply<QList<CupsJob>>& jobs, int id)
{
    for (const CupsJob& job : jobs.value) {
        if (job.id == id)
            return true;
    }
    return false;
}
