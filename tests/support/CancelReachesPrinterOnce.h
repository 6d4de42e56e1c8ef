// The cancel rule seen from a simulated network printer, for tests that run the service's
// management cycle in their own process: a job that the printer holds printing, cancelled
// in CUPS, makes the queue's status worker tell the printer exactly once. Header only, like
// SharedListProbe.h, so that the support library needs no service code.
#pragma once

#include "CupsServer.h"
#include "PollSchedule.h"
#include "PrinterSimulator.h"
#include "SharedListProbe.h"

#include <QtTest>

// The cadences for a management cycle of these tests: a new printer counts as gone until
// it first answers, and its first pass lasts 1 s instead of 10 s (the real off-line pass has
// tests of its own).
inline PollCadence QuickFirstPassCadence()
{
    PollCadence cadence;
    cadence.offlineMs = 1000;
    return cadence;
}

// Submits a job to queue (as user, when given), waits until the worker at the queue's
// position watches it, cancels it in CUPS and waits for the printer's one cancel. The
// printer reports itself busy from the moment the job is seen (and the worker has heard so
// before the cancel), so that it is asked every second whatever the queue does and every
// such pass looks at the queue's jobs again: after two more queries it must still have
// been told only once. Fails the calling test function (check
// QTest::currentTestFailed()).
inline void VerifyCancelReachesPrinterOnce(CupsServer& cups, PrinterSimulator& sim, SharedPrinterList& shared,
                                           const QString& queue, const QString& address,
                                           const QString& user = QString())
{
    const int index = IndexOfQueue(shared, queue);
    QVERIFY2(index >= 0, qPrintable(queue));
    const int before = sim.cancelCount(address);
    const int job = cups.submitJob(queue, "page one\f", QStringLiteral("test job"), user);
    QVERIFY2(job > 0, qPrintable(cups.lastError()));
    auto jobs = [&] {
        return cups.runClient(QStringLiteral("lpstat"), {QStringLiteral("-W"), QStringLiteral("all"), QStringLiteral("-l"),
                                                         QStringLiteral("-o")})
            .out;
    };
    auto seen = [&] {
        return QStringLiteral("%1: asked %2 times, %3 cancels (%4 before); jobs:\n%5")
            .arg(address)
            .arg(sim.requestCount(address))
            .arg(sim.cancelCount(address))
            .arg(before)
            .arg(QString::fromLocal8Bit(jobs()))
            .toLocal8Bit();
    };

    // The worker sees the job printing ...
    auto seesJob = [&] { return WatchedJobIds(shared, index).count(QString::number(job)); };
    QVERIFY2(QTest::qWaitFor([&] { return seesJob() == 1; }, 30000), seen().constData());
    QVERIFY2(sim.cancelCount(address) == before, seen().constData());
    QVERIFY(sim.setState(address, {{QStringLiteral("state"), QStringLiteral("busy")}}));
    const int askedBusy = sim.requestCount(address);
    QVERIFY2(QTest::qWaitFor([&] { return sim.requestCount(address) >= askedBusy + 2; }, 30000), seen().constData());

    // ... the user cancels it in CUPS, and the printer is told.
    const ProgramResult cancel = cups.runClient(QStringLiteral("cancel"), {QString::number(job)});
    QVERIFY2(cancel.ok(), cancel.err.constData());
    QVERIFY2(QTest::qWaitFor([&] { return sim.cancelCount(address) >= before + 1; }, 15000), seen().constData());
    QVERIFY2(sim.cancelLines(address).last() == QStringLiteral("a13400000000f903"), seen().constData());
    // The worker's copy is written back at the end of its pass (up to the off-line pass
    // while the printer is still marked off-line from the start).
    QVERIFY2(QTest::qWaitFor([&] { return seesJob() == 0; }, 20000), seen().constData());

    // Later passes look at the same cancelled job in the scheduler's history: no second cancel.
    const int asked = sim.requestCount(address);
    QVERIFY2(QTest::qWaitFor([&] { return sim.requestCount(address) >= asked + 2; }, 30000), seen().constData());
    QVERIFY2(sim.cancelCount(address) == before + 1, seen().constData());
}
