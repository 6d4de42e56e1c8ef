// The CUPS scheduler as both programs ask it: IPP requests through libcups over one kept
// connection to the scheduler that cupsServer() names (CUPS_SERVER moves it), every
// request bounded by a time-out, failures returned as values. One object per thread of
// use: libcups keeps a connection's state unguarded.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

// IPP printer states (printer-state).
enum class CupsQueueState
{
    Unknown = 0,
    Idle = 3,
    Processing = 4,
    Stopped = 5
};

// IPP job states (job-state).
enum class CupsJobState
{
    Unknown = 0,
    Pending = 3,
    Held = 4,
    Processing = 5,
    Stopped = 6,
    Canceled = 7,
    Aborted = 8,
    Completed = 9
};

struct CupsQueue
{
    QString name;
    CupsQueueState state = CupsQueueState::Unknown;
};

struct CupsJob
{
    int id = 0;
    QString queue;         // decoded from job-printer-uri; empty when CUPS gave none
    CupsJobState state = CupsJobState::Unknown;
    QStringList reasons;   // job-state-reasons keywords

    bool operator==(const CupsJob& other) const
    {
        return id == other.id && queue == other.queue && state == other.state && reasons == other.reasons;
    }
    bool operator!=(const CupsJob& other) const { return !(*this == other); }
};

struct CupsError
{
    enum Kind
    {
        None,
        Unreachable,  // no connection to the scheduler
        TimedOut,     // connected, but no answer within the time-out
        Refused,      // the scheduler answered with an IPP error
        NotFound      // the job or queue asked for does not exist (any more)
    };

    Kind kind = None;
    QString message;

    bool IsError() const { return kind != None; }
};

// What Get-Notifications returned of one subscription.
struct CupsEvents
{
    int count = 0;         // events returned
    int nextSequence = 0;  // the sequence number to ask from next time
};

// A subscription the scheduler holds, of whichever program.
struct CupsSubscription
{
    int id = 0;
    QByteArray recipientUri;  // empty for one read with Get-Notifications
    bool operator==(const CupsSubscription& other) const
    {
        return id == other.id && recipientUri == other.recipientUri;
    }
};

template <typename T>
struct CupsReply
{
    T value{};
    CupsError error;

    bool Ok() const { return !error.IsError(); }
};

class CupsClient
{
public:
    static constexpr int kDefaultTimeoutMs = 2000;

    // timeoutMs bounds each request, connecting included.
    explicit CupsClient(int timeoutMs = kDefaultTimeoutMs);
    ~CupsClient();
    CupsClient(const CupsClient&) = delete;
    CupsClient& operator=(const CupsClient&) = delete;

    // A request also ends early once *abort becomes true (for workers asked to quit).
    void SetAbortFlag(const std::atomic<bool>* abort) { m_abort = abort; }

    // Every queue with its state (CUPS-Get-Printers).
    CupsReply<QList<CupsQueue>> GetQueues();
    // The jobs of every user that are not completed (pending, held, processing,
    // stopped), of all queues or, when queue is given, of that queue only.
    CupsReply<QList<CupsJob>> GetActiveJobs(const QString& queue = QString());
    CupsReply<QList<CupsJob>> GetAllActiveJobs() { return GetActiveJobs(); }
    // One job's id, queue, state and reasons; NotFound once CUPS forgot it.
    CupsReply<CupsJob> GetJob(int jobId);
    // Cancels the job as the user this process runs as.
    CupsError CancelJob(int jobId);

    // A subscription to the given events of every queue and job, read with GetEvents
    // (pull method "ippget") and ended by the scheduler after leaseSeconds unless renewed;
    // its id. With a recipient URI (e.g. "dbus://") the scheduler pushes the events to
    // that recipient instead, and GetEvents has nothing to read.
    CupsReply<int> CreateSubscription(const QStringList& events, int leaseSeconds,
                                      const QByteArray& recipientUri = QByteArray());
    CupsError RenewSubscription(int id, int leaseSeconds);
    CupsError CancelSubscription(int id);
    // Every subscription the scheduler holds, of every user and queue (Get-Subscriptions).
    CupsReply<QList<CupsSubscription>> getSubscriptions();
    // The events of subscription id from sequence number fromSequence on; NotFound when
    // the scheduler no longer has the subscription (it restarted, or the lease ran out).
    CupsReply<CupsEvents> GetEvents(int id, int fromSequence);

    // Drops the kept connection; the next request connects again.
    void Disconnect();

    // The queue named by a printer URI's resource ("/printers/<name>", percent-decoded);
    // empty for anything else.
    static QString QueueFromPrinterUri(const QByteArray& uri);

private:
    struct Request;
    CupsError Send(Request& request);
    bool Connect(CupsError* error);

    int m_timeoutMs;
    const std::atomic<bool>* m_abort = nullptr;
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};
