// What printer-service knows of the CUPS scheduler, shared by every status worker: each
// queue's state and the jobs that are not completed.
//
// While a worker follows a queue, the view keeps itself current on a thread of its own:
// it asks the scheduler whether anything changed (CupsChangeFeed, one small request),
// fetches the lists again only then, and wakes the workers whose queue changed. It looks
// ten times a second while a followed queue has a job that prints, so that a cancel in
// CUPS reaches the printer at once, and otherwise once a second; right after a look that
// read a change it looks again soon, as events come in bursts. While the scheduler's
// D-Bus signals are proven to announce its events (EventSignalTrust), a signal makes it
// look at once and it otherwise looks only every half minute, printing or not. Workers read what the view
// holds and never wait for the scheduler themselves. Without followers a question is
// answered from what was fetched during the last 100 ms, and only an older answer is
// fetched again, on the asking thread.
//
// After a failed request the view answers "unknown" at once for a while instead of
// letting every worker wait for its own time-out.
#pragma once

#include "CupsChangeFeed.h"
#include "CupsClient.h"
#include "EventSignalTrust.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class WorkerBase;

class CupsSchedulerView
{
public:
    struct Timing
    {
        int maxAgeMs = 100;             // without followers: answers older than this are fetched again
        int busyLookMs = 100;           // pause between looks while a followed queue has a printing job
        int idleLookMs = 1000;          // pause between looks otherwise
        int requestTimeoutMs = 2000;    // bound of one request
        int retryAfterFailureMs = 3000; // no request for this long after a failed one
        int signalledLookMs = 30000;    // pause between looks while signals are trusted
        int signalGraceMs = 1000;       // a change read may wait this long for its signal
        CupsChangeFeed::Timing feed;
    };

    CupsSchedulerView();
    explicit CupsSchedulerView(const Timing& timing);
    // Stops the view's thread and ends its subscription.
    ~CupsSchedulerView();
    CupsSchedulerView(const CupsSchedulerView&) = delete;
    CupsSchedulerView& operator=(const CupsSchedulerView&) = delete;

    // The first step of a stop: the view's thread ends, and requests in flight (of any
    // thread) end at once without counting as failures of the scheduler.
    void StopWatching();
    // The last step, once no worker asks any more: the scheduler is told to drop the
    // subscription, unless it is known not to answer.
    void EndSubscription();

    // The queue's state; an error when the scheduler cannot be asked.
    CupsReply<CupsQueueState> QueueState(const QString& queue);
    // The queue's jobs that are not completed, of every user.
    CupsReply<QList<CupsJob>> ActiveJobs(const QString& queue);
    // The state of a job that left the list of active jobs.
    CupsReply<CupsJob> FinishedJob(int jobId);

    // worker->Wake() is called whenever what the view holds of queue changes (and once
    // when the view first knows it); a worker follows one queue at a time. Unfollow
    // before the worker goes away.
    void Follow(WorkerBase* worker, const QString& queue);
    void Unfollow(WorkerBase* worker);
    // The queues the scheduler holds stopped, as last fetched.
    QSet<QString> StoppedQueues() const;
    // worker->Wake() whenever the set of stopped queues changes, so that the list file
    // says so within a look; one such worker (the management cycle), nullptr for none.
    void FollowQueueStates(WorkerBase* worker);

    // The scheduler's signals on the system bus (CupsEventSignals, any thread): whether
    // they can arrive (the view then keeps the pushed subscription), that one arrived
    // (the view looks at once, though never sooner than busyLookMs after the last look),
    // and that their sender went away.
    void setSignalsListening(bool listening);
    void signalArrived();
    void signalSourceGone();
    // Whether the view waits for the signals instead of looking often.
    bool waitsForSignals() const;

    // Requests sent to the scheduler so far (for the benchmark and tests).
    int RequestCount() const;
    // True while the scheduler answers; false after a failed request until one succeeds.
    bool Reachable() const;
    QString LastErrorMessage() const;

private:
    struct Lists
    {
        QHash<QString, CupsQueueState> queues;
        QHash<QString, QList<CupsJob>> jobs;  // by queue
    };

    // Called with m_mutex held.
    bool InBackOff() const;
    // The outcome of the last of requests sent (counted for RequestCount()).
    void NoteResult(const CupsError& error, int requests = 1);
    // While the view's thread keeps the lists: whether they can be read now.
    CupsError Answerable();

    // The lists, current to within maxAgeMs (fetched on this thread when needed), or why not.
    CupsError EnsureLists();

    // With m_connection held: fetches both lists; on success they replace m_lists, and
    // the final states of jobs that left the active list are remembered.
    CupsError FetchLists();
    // The view's thread: looks for changes while anyone follows, at busyLookMs or idleLookMs.
    void WatchLoop();
    // One look; true when it read events of the subscription (and fetched the lists).
    bool WatchOnce();
    // Called with m_mutex held: whether a followed queue has a job that prints.
    bool FollowedQueuePrints() const;

    Timing m_timing;

    std::mutex m_connection;     // the one connection, used by one thread at a time
    CupsClient m_client;         // guarded by m_connection
    CupsChangeFeed m_feed;       // guarded by m_connection

    mutable std::mutex m_mutex;  // everything below
    Lists m_lists;
    QElapsedTimer m_listsAge;    // since the lists were last known current
    QHash<int, CupsJob> m_finished;  // final states of jobs that left the active list
    QList<int> m_finishedOrder;
    QHash<WorkerBase*, QString> m_followers;
    WorkerBase* m_stateFollower = nullptr;
    QElapsedTimer m_sinceFailure;
    CupsError m_lastError;
    int m_requests = 0;

    std::atomic<bool> m_stopping{false};  // requests in flight end when it is set

    std::condition_variable m_watchCondition;  // with m_mutex
    bool m_stopWatching = false;
    bool m_lookNow = false;             // a signal asks for a look
    bool m_signalledSinceLook = false;  // a signal arrived since the last look ended
    bool m_busListening = false;
    mutable EventSignalTrust m_trust;
    QElapsedTimer m_clock;  // the time of m_trust
    std::thread m_watcher;
};
