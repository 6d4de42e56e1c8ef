/*
 * Owns a worker and its QThread. The constructor starts the thread's event loop at once, Start
 * queues the worker's loop into it, and Stop frees both only after the thread has ended.
 */
#include "WorkerThread.h"

#include <climits>

WorkerThread::WorkerThread(WorkerBase* worker)
    : m_worker(worker)
    , m_thread(new QThread)
{
    m_worker->moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
}

WorkerThread::~WorkerThread()
{
    Stop();
}

void WorkerThread::Start()
{
    if (m_started || !m_worker)
        return;
    m_started = true;
    WorkerBase* worker = m_worker;
    // The call is queued, so SlotTaskStart runs in the worker's thread and not in the caller's.
    QMetaObject::invokeMethod(worker, [worker] { worker->SlotTaskStart(); }, Qt::QueuedConnection);
}

bool WorkerThread::Stop(int budgetMs)
{
    if (!m_thread)
        return true;
    m_worker->RequestQuit();
    // quit() ends the event loop only after SlotTaskStart returns, which RequestQuit brings about.
    m_thread->quit();
    if (!m_thread->wait(budgetMs < 0 ? ULONG_MAX : static_cast<unsigned long>(budgetMs)))
        return false;  // the loop still runs: neither the thread nor the worker may go
    delete m_worker;
    delete m_thread;
    m_worker = nullptr;
    m_thread = nullptr;
    return true;
}
