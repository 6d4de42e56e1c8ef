/*
 * Implements the worker base on one mutex and condition variable shared by sleeping, waking and
 * quitting. Every wait rechecks its predicate, so a Wake() or quit set just before a wait is not
 * lost.
 */
#include "WorkerBase.h"

#include <QDeadlineTimer>
#include <QDir>

#include <algorithm>
#include <chrono>


WorkerBase::WorkerBase(QObject* parent)
    : QObject(parent)
{
}

WorkerBase::~WorkerBase() = default;

void WorkerBase::SleepMs(int ms)
{
    if (ms <= 0)
        return;
    // Ends early on the quit request, so that a stopping program does not wait for it.
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    m_wakeCondition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_quit.load(); });
}

bool WorkerBase::WaitForSleep(int ms)
{
    // One wait that the quit request ends at once: a sleeping worker costs no wake-up
    // until its time is up.
    if (m_quit.load())
        return true;
    if (ms > 0)
        SleepMs(ms);
    return m_quit.load();
}

void WorkerBase::RequestQuit()
{
    m_quit.store(true);
    // The mutex is taken between the store and the notify, so a waiter cannot check the flag and
    // then miss the notification.
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_wakeCondition.notify_all();
}

void WorkerBase::Wake()
{
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_wakeRequested = true;
    m_wakeCondition.notify_all();
}

bool WorkerBase::WaitForWake(int ms)
{
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    if (ms > 0) {
        m_wakeCondition.wait_for(lock, std::chrono::milliseconds(ms),
                                 [this] { return m_wakeRequested || m_quit.load(); });
    }
    const bool woken = m_wakeRequested;
    m_wakeRequested = false;
    return woken;
}

void WorkerBase::RunPassesUntilQuit(int intervalMs, const std::function<void(bool timed)>& pass)
{
    if (m_taskStarted)
        return;
    m_taskStarted = true;
    // The timer starts expired, so the first pass is timed, and a woken pass leaves the deadline
    // alone. With interval 1000 ms and a wake at 300 ms, an untimed pass runs and then a wait of
    // about 700 ms follows.
    QDeadlineTimer nextTimedPass(0);
    while (!m_quit.load()) {
        const bool timed = nextTimedPass.hasExpired();
        if (timed)
            nextTimedPass.setRemainingTime(intervalMs);
        pass(timed);
        if (m_quit.load())
            break;
        // A passed deadline gives 0, so WaitForWake returns at once and the next pass is timed.
        WaitForWake(static_cast<int>(std::max<qint64>(0, nextTimedPass.remainingTime())));
    }
}

bool WorkerBase::MakePathExist(const QString& path)
{
    if (QDir(path).exists())
        return true;
    return QDir().mkpath(path);
}
