// One worker object running its loop in a thread of its own, the same way in both
// programs: started once, stopped by its quit request, and freed only after its thread
// ended (deleting a running QThread aborts the program).
#pragma once

#include "WorkerBase.h"

#include <QThread>

#include <memory>

class WorkerThread
{
public:
    // Takes the worker (which must have no parent) and moves it into a new thread.
    explicit WorkerThread(WorkerBase* worker);
    // Stops within kStopBudgetMs; a worker that does not end in time is left running and
    // not freed (freeing it would crash), which is reported by Stop().
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    static constexpr int kStopBudgetMs = 10000;

    // Runs the worker's loop (SlotTaskStart) in its thread; a second call does nothing.
    void Start();
    // Asks the loop to end and waits for the thread (budgetMs < 0: as long as it takes);
    // true when it ended and both are freed.
    bool Stop(int budgetMs = kStopBudgetMs);

    WorkerBase* Worker() const { return m_worker; }
    template <typename T>
    T* WorkerAs() const
    {
        return static_cast<T*>(m_worker);
    }

private:
    WorkerBase* m_worker = nullptr;
    QThread* m_thread = nullptr;
    bool m_started = false;
};
