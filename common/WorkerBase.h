// Base of every worker object: start guard, quit request, interruptible sleep, directory creation.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class WorkerBase : public QObject
{
    Q_OBJECT

public:
    explicit WorkerBase(QObject* parent = nullptr);
    ~WorkerBase() override;

    // Sleeps about ms milliseconds in one wait, not at all when the quit request is
    // set, and ends at once when it comes. Returns the quit request.
    bool WaitForSleep(int ms);

    // The loop of a worker that runs one pass every intervalMs until the quit request;
    // Wake() adds a pass at once. timed tells the pass whether its interval came round
    // (false: it was woken). A second start on the same object returns at once.
    void RunPassesUntilQuit(int intervalMs, const std::function<void(bool timed)>& pass);

    // Waits up to ms milliseconds; ends early on Wake() or the quit request. Returns
    // whether Wake() ended it (a Wake() before the wait counts).
    bool WaitForWake(int ms);
    // Ends the current or next WaitForWake(); safe from any thread.
    void Wake();

    // Ensures that the directory exists (parents included); returns whether it does.
    static bool MakePathExist(const QString& path);

    // Sets the quit request and ends a WaitForWake(); safe from any thread.
    void RequestQuit();

public slots:
    // The worker's loop; runs in the worker's thread until the quit request.
    virtual void SlotTaskStart() {}
    void SlotThreadQuit() { RequestQuit(); }

public:
    bool IsQuitRequested() const { return m_quit.load(); }

protected:
    bool m_taskStarted = false;          // touched only by the thread that runs the loop
    std::atomic<bool> m_quit{false};     // written by any thread, read by the loop

    // Sleep primitive, ended early by the quit request; a test may shorten it.
    virtual void SleepMs(int ms);

private:
    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCondition;
    bool m_wakeRequested = false;
};
