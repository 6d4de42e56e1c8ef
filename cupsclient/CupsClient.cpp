/*
 * Speaks IPP to the CUPS scheduler over one kept connection per client. Each public call fills a
 * Request whose build function creates the IPP message and hands it to Send. Send connects when
 * needed, arms the shared deadline watchdog, holds SIGPIPE around cupsDoRequest, retries once on a
 * dropped kept connection, and maps the result to a CupsError. The answer is then read group by
 * group through ForEachGroup into queues, jobs, subscriptions or event counts. All attempts of one
 * call share a single deadline taken from the client's time-out, plus an optional abort flag.
 */
#include "CupsClient.h"

#include "CupsLibrary.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <vector>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>

namespace {

// How often a waiting request looks at its deadline and the abort flag, in seconds.
constexpr double kWaitSliceSeconds = 0.1;

// Ends a request at its deadline whatever the peer sends. libcups looks at its time-out
// only while the connection is quiet, so a peer that sends a byte now and then would hold
// a request open for as long as it likes; at the deadline this shuts the connection's
// socket down, and the request fails at once. One thread serves every client of the
// process; it is started with the first request and sleeps while nothing is armed.
class DeadlineWatchdog
{
public:
    using Clock = std::chrono::steady_clock;

    static DeadlineWatchdog& Shared()
    {
        // Never destroyed: its thread may still wait when the process ends.
        static DeadlineWatchdog* watchdog = new DeadlineWatchdog;
        return *watchdog;
    }

    // Watches the socket fd until Disarm(ticket); shut down when deadline passes first.
    int Arm(int fd, Clock::time_point deadline)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The thread is started under the mutex, so two first requests cannot both start it. It is
        // never joined.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
        // Tickets only count up from 1, so a descriptor number reused by a later request never
        // meets an old entry.
        const int ticket = m_next++;
        m_armed.emplace(ticket, Entry{fd, deadline});
        m_wake.notify_one();
        return ticket;
    }

    // True when the socket was shut down. Afterwards the watchdog no longer touches it,
    // so its descriptor may be closed and its number used again.
    bool Disarm(int ticket)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A ticket that fired is held only in m_fired, one that did not only in m_armed; both are
        // erased under the lock.
        const bool fired = m_fired.erase(ticket) > 0;
        m_armed.erase(ticket);
        return fired;
    }

private:
    struct Entry
    {
        int fd;
        Clock::time_point deadline;
    };

    DeadlineWatchdog() = default;

    // Each round shuts down every entry whose deadline has passed and moves its ticket from
    // m_armed to m_fired. It then sleeps until the earliest remaining deadline, or without limit
    // when nothing is armed. The notify in Arm wakes it to take a new, possibly earlier deadline
    // into account.
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (auto it = m_armed.begin(); it != m_armed.end();) {
                if (it->second.deadline <= now) {
                    // Under the lock: the request's thread cannot have closed the socket yet.
                    ::shutdown(it->second.fd, SHUT_RDWR);
                    m_fired.insert(it->first);
                    it = m_armed.erase(it);
                } else {
                    next = std::min(next, it->second.deadline);
                    ++it;
                }
            }
            if (next == Clock::time_point::max())
                m_wake.wait(lock);
            else
                m_wake.wait_until(lock, next);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Armed entries keyed by ticket; m_fired holds tickets that were shut down and not yet
    // disarmed.
    std::map<int, Entry> m_armed;
    std::set<int> m_fired;
    int m_next = 1;
    std::thread m_thread;
};

// While a request runs, a write to a connection that the watchdog shut down must fail
// with EPIPE instead of ending the process with SIGPIPE: the signal is held for this
// thread, and one raised meanwhile is taken before it is let through again.
class SigpipeHold
{
public:
    SigpipeHold()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        // A SIGPIPE that was already pending before the hold is not this request's, so the
        // destructor takes one only when it was not pending here.
        m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~SigpipeHold()
    {
        sigset_t pending;
        sigemptyset(&pending);
        // A zero time-out takes the pending SIGPIPE without waiting, so restoring the mask
        // afterwards does not deliver it.
        if (!m_wasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec zero{0, 0};
            sigtimedwait(&m_pipe, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeHold(const SigpipeHold&) = delete;
    SigpipeHold& operator=(const SigpipeHold&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending = false;
};

// The service runs unattended and the tool must never block on a terminal: nobody is
// asked for a password; a request that needs one is refused.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*)
{
    return nullptr;
}

CupsError LibraryMissing()
{
    return {CupsError::Unreachable, Cups().error};
}

QString LastCupsMessage()
{
    // Prefers libcups' own message and falls back to the generic text of the last status code.
    const char* text = Cups().cupsLastErrorString();
    return QString::fromUtf8(text ? text : Cups().ippErrorString(Cups().cupsLastError()));
}

const char* AttributeName(ipp_attribute_t* attribute)
{
    // An attribute without a name gives "", so the strcmp calls below are never handed null.
    const char* name = Cups().ippGetName(attribute);
    return name ? name : "";
}

QString StringValue(ipp_attribute_t* attribute)
{
    const char* text = Cups().ippGetString(attribute, 0, nullptr);
    return text ? QString::fromUtf8(text) : QString();
}

bool IsTextTag(ipp_tag_t tag)
{
    // Any string-like value tag is accepted, so a name sent as name, text, keyword or URI is read
    // alike.
    return tag == IPP_TAG_NAME || tag == IPP_TAG_NAMELANG || tag == IPP_TAG_TEXT || tag == IPP_TAG_TEXTLANG
           || tag == IPP_TAG_KEYWORD || tag == IPP_TAG_URI;
}

// Calls onAttribute for every attribute of each group of the given tag, and onEnd at
// the end of each such group.
void ForEachGroup(ipp_t* response, ipp_tag_t group, const std::function<void(ipp_attribute_t*)>& onAttribute,
                  const std::function<void()>& onEnd)
{
    // A group ends at an attribute of another group tag or at one without a name. For job
    // attributes A, B, then a nameless one, then C, the calls are onAttribute(A), onAttribute(B),
    // onEnd, onAttribute(C), onEnd.
    bool inGroup = false;
    for (ipp_attribute_t* attribute = Cups().ippFirstAttribute(response); attribute;
         attribute = Cups().ippNextAttribute(response)) {
        if (Cups().ippGetGroupTag(attribute) != group || !Cups().ippGetName(attribute)) {
            if (inGroup)
                onEnd();
            inGroup = false;
            continue;
        }
        inGroup = true;
        onAttribute(attribute);
    }
    if (inGroup)
        onEnd();
}

QByteArray QueueUri(const QString& queue)
{
    // An empty queue name addresses the scheduler's root URI rather than one printer.
    if (queue.isEmpty())
        return QByteArrayLiteral("ipp://localhost/");
    char uri[HTTP_MAX_URI];
    // The queue name is encoded into the path. A failure yields an empty array, which
    // GetActiveJobs reports as not found.
    if (Cups().httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", Cups().ippPort(),
                         "/printers/%s", queue.toUtf8().constData())
        != HTTP_URI_STATUS_OK)
        return QByteArray();
    return QByteArray(uri);
}

// Only a number is formatted into the path, so no encoding is needed.
QByteArray JobUri(int jobId)
{
    return QByteArrayLiteral("ipp://localhost/jobs/") + QByteArray::number(jobId);
}

void AddRequestedAttributes(ipp_t* request, std::initializer_list<const char*> names)
{
    const std::vector<const char*> list(names);
    Cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(list.size()),
                  nullptr, list.data());
}

ipp_t* NewRequest(ipp_op_t operation)
{
    ipp_t* request = Cups().ippNewRequest(operation);
    Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, Cups().cupsUser());
    return request;
}

// JobsOf reads exactly these four attributes.
const char* const kJobAttributes[] = {"job-id", "job-state", "job-state-reasons", "job-printer-uri"};

ipp_t* JobRequest(ipp_op_t operation)
{
    ipp_t* request = NewRequest(operation);
    Cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(sizeof kJobAttributes / sizeof kJobAttributes[0]), nullptr, kJobAttributes);
    return request;
}

QList<CupsJob> JobsOf(ipp_t* response)
{
    QList<CupsJob> jobs;
    // One record is reused for every group. onEnd appends it when its id is positive and then
    // resets it, so a job without a job-id is dropped.
    CupsJob job;
    ForEachGroup(
        response, IPP_TAG_JOB,
        [&job](ipp_attribute_t* attribute) {
            const char* name = AttributeName(attribute);
            const ipp_tag_t tag = Cups().ippGetValueTag(attribute);
            if (!std::strcmp(name, "job-id") && tag == IPP_TAG_INTEGER) {
                job.id = Cups().ippGetInteger(attribute, 0);
            } else if (!std::strcmp(name, "job-state") && tag == IPP_TAG_ENUM) {
                job.state = static_cast<CupsJobState>(Cups().ippGetInteger(attribute, 0));
            } else if (!std::strcmp(name, "job-state-reasons") && tag == IPP_TAG_KEYWORD) {
                for (int i = 0; i < Cups().ippGetCount(attribute); ++i) {
                    const char* reason = Cups().ippGetString(attribute, i, nullptr);
                    if (reason)
                        job.reasons.append(QString::fromUtf8(reason));
                }
            } else if (!std::strcmp(name, "job-printer-uri") && tag == IPP_TAG_URI) {
                const char* uri = Cups().ippGetString(attribute, 0, nullptr);
                // Only the queue name is kept. A URI that is not a /printers/<name> path gives an
                // empty queue.
                job.queue = uri ? CupsClient::QueueFromPrinterUri(QByteArray(uri)) : QString();
            }
        },
        [&jobs, &job] {
            if (job.id > 0)
                jobs.append(job);
            job = CupsJob();
        });
    return jobs;
}

}  // namespace

// Holds a client's http_t together with the deadline and abort flag of the request now running.
// libcups calls back into it through KeepWaiting with its address, so it must stay in place while
// the connection is open.
struct CupsClient::Connection
{
    http_t* http = nullptr;
    QDeadlineTimer deadline;
    const std::atomic<bool>* abort = nullptr;

    ~Connection() { Close(); }

    // The pointer is cleared, so a second Close, such as the destructor after Disconnect, does
    // nothing.
    void Close()
    {
        if (http)
            Cups().httpClose(http);
        http = nullptr;
    }

    // Expired counts once the deadline passes or the caller's abort flag is set; a null flag means
    // no abort.
    bool Expired() const { return deadline.hasExpired() || (abort && abort->load()); }

    // libcups asks this whenever a wait slice passed without data: go on waiting or not.
    static int KeepWaiting(http_t*, void* data)
    {
        return static_cast<Connection*>(data)->Expired() ? 0 : 1;
    }
};

struct CupsClient::Request
{
    std::function<ipp_t*()> build;  // called again for a retry: libcups frees each request it sends
    // This is the HTTP path the request is posted to; CancelJob uses "/jobs/".
    const char* resource = "/";
    ipp_t* response = nullptr;

    ~Request()
    {
        // The answer is owned by the Request and freed with it, so parsing must finish while the
        // Request lives.
        if (response)
            Cups().ippDelete(response);
    }
};

CupsClient::CupsClient(int timeoutMs)
    : m_timeoutMs(timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs)
    , m_connection(new Connection)
{
}

CupsClient::~CupsClient() = default;

void CupsClient::Disconnect()
{
    m_connection->Close();
}

bool CupsClient::Connect(CupsError* error)
{
    int cancel = 0;
    // The connect time-out is what remains of the call's deadline, but at least 1 ms, so a spent
    // deadline still makes one brief attempt.
    const int msec = static_cast<int>(std::max<qint64>(1, m_connection->deadline.remainingTime()));
    // A blocking connection using the configured encryption. cancel stays 0, so only msec bounds
    // the attempt.
    http_t* http = Cups().httpConnect2(Cups().cupsServer(), Cups().ippPort(), nullptr, AF_UNSPEC, Cups().cupsEncryption(), 1, msec, &cancel);
    if (!http) {
        error->kind = CupsError::Unreachable;
        error->message = QStringLiteral("cannot connect to the scheduler at %1: %2")
                             .arg(QString::fromUtf8(Cups().cupsServer()), LastCupsMessage());
        return false;
    }
    m_connection->http = http;
    // After every 0.1 s without data libcups asks KeepWaiting, so a quiet peer sees the deadline
    // or abort within about one slice.
    Cups().httpSetTimeout(http, kWaitSliceSeconds, &Connection::KeepWaiting, m_connection.get());
    return true;
}

CupsError CupsClient::Send(Request& request)
{
    if (!Cups().loaded)
        return LibraryMissing();
    // Set on each send because libcups keeps this callback per thread.
    Cups().cupsSetPasswordCB2(&NoPassword, nullptr);
    // One deadline covers both attempts. With 5000 ms and a first attempt that fails after 4000
    // ms, the reconnect and retry get about 1000 ms.
    m_connection->deadline = QDeadlineTimer(m_timeoutMs);
    m_connection->abort = m_abort;

    CupsError error;
    // A kept connection may have been closed by a scheduler that restarted since the last
    // request: then one fresh connection is tried within the same deadline.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // kept is true when an earlier call left the connection open; only such a connection earns
        // the second round.
        const bool kept = m_connection->http != nullptr;
        if (!kept && !Connect(&error))
            return error;

        bool cutOff = false;
        {
            const SigpipeHold hold;
            // The same remaining time, carried over to the watchdog's steady clock.
            const auto deadline = DeadlineWatchdog::Clock::now()
                                  + std::chrono::milliseconds(std::max<qint64>(0, m_connection->deadline.remainingTime()));
            const int ticket = DeadlineWatchdog::Shared().Arm(Cups().httpGetFd(m_connection->http), deadline);
            // cupsDoRequest returns null on failure and leaves the reason in cupsLastError.
            request.response = Cups().cupsDoRequest(m_connection->http, request.build(), request.resource);
            // Disarm runs before the hold ends, so after this line the watchdog no longer touches
            // the socket, and a SIGPIPE caused by its shutdown is still absorbed.
            cutOff = DeadlineWatchdog::Shared().Disarm(ticket);
        }
        if (cutOff && request.response) {
            // Shut down as the answer completed: too late all the same.
            Cups().ippDelete(request.response);
            request.response = nullptr;
        }
        if (request.response)
            break;

        const ipp_status_t status = Cups().cupsLastError();
        // A cut-off or passed deadline takes precedence over the status, so a time-out is never
        // reported as refused.
        const bool expired = cutOff || m_connection->Expired();
        // Every failure drops the connection, so the next round or the next call connects afresh.
        Disconnect();
        if (expired) {
            error.kind = CupsError::TimedOut;
            error.message = cutOff ? QStringLiteral("request timed out: no complete answer from the scheduler within %1 ms")
                                         .arg(m_timeoutMs)
                                   : QStringLiteral("the scheduler did not answer within %1 ms").arg(m_timeoutMs);
            return error;
        }
        if (status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_NOT_AUTHORIZED
            || status == IPP_STATUS_ERROR_NOT_AUTHENTICATED) {
            error.kind = CupsError::Refused;
            error.message = LastCupsMessage();
            return error;
        }
        error.kind = CupsError::Unreachable;
        error.message = LastCupsMessage();
        // After Disconnect the second round always starts without a kept connection, so it returns
        // here at the latest.
        if (!kept)
            return error;
    }
    if (!request.response)
        return error;

    // A delivered answer may still carry an IPP error. Not-found is tested first because it also
    // lies above the redirection codes, and callers that list things treat it as empty. Every
    // other status from redirection upwards, such as client-error-bad-request, becomes Refused.
    const ipp_status_t status = Cups().ippGetStatusCode(request.response);
    if (status == IPP_STATUS_ERROR_NOT_FOUND) {
        error.kind = CupsError::NotFound;
        error.message = QString::fromUtf8(Cups().ippErrorString(status));
    } else if (status >= IPP_STATUS_REDIRECTION_OTHER_SITE) {
        error.kind = CupsError::Refused;
        error.message = LastCupsMessage();
    } else {
        // Every success status clears the error.
        error = CupsError();
    }
    return error;
}

CupsReply<QList<CupsQueue>> CupsClient::GetQueues()
{
    Request request;
    request.build = [] {
        ipp_t* ipp = NewRequest(IPP_OP_CUPS_GET_PRINTERS);
        AddRequestedAttributes(ipp, {"printer-name", "printer-state"});
        return ipp;
    };
    CupsReply<QList<CupsQueue>> reply;
    reply.error = Send(request);
    if (reply.error.kind == CupsError::NotFound) {
        reply.error = CupsError();  // CUPS answers "not found" when it has no queue at all
        return reply;
    }
    if (!reply.Ok())
        return reply;

    // A printer group without a name is dropped when its group ends.
    CupsQueue queue;
    ForEachGroup(
        request.response, IPP_TAG_PRINTER,
        [&queue](ipp_attribute_t* attribute) {
            const char* name = AttributeName(attribute);
            if (!std::strcmp(name, "printer-name") && IsTextTag(Cups().ippGetValueTag(attribute)))
                queue.name = StringValue(attribute);
            else if (!std::strcmp(name, "printer-state") && Cups().ippGetValueTag(attribute) == IPP_TAG_ENUM)
                queue.state = static_cast<CupsQueueState>(Cups().ippGetInteger(attribute, 0));
        },
        [&reply, &queue] {
            if (!queue.name.isEmpty())
                reply.value.append(queue);
            queue = CupsQueue();
        });
    return reply;
}

CupsReply<QList<CupsJob>> CupsClient::GetActiveJobs(const QString& queue)
{
    CupsReply<QList<CupsJob>> reply;
    // Checked before QueueUri, which already calls into the library.
    if (!Cups().loaded) {
        reply.error = LibraryMissing();
        return reply;
    }
    const QByteArray uri = QueueUri(queue);
    if (uri.isEmpty()) {
        reply.error = {CupsError::NotFound, QStringLiteral("no printer URI for this queue name")};
        return reply;
    }
    Request request;
    request.build = [uri] {
        ipp_t* ipp = JobRequest(IPP_OP_GET_JOBS);
        Cups().ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
        // not-completed limits the answer to jobs that have not yet reached a completed, canceled
        // or aborted state.
        Cups().ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
        return ipp;
    };
    reply.error = Send(request);
    if (reply.Ok())
        reply.value = JobsOf(request.response);
    return reply;
}

CupsReply<CupsJob> CupsClient::GetJob(int jobId)
{
    CupsReply<CupsJob> reply;
    // Non-positive ids are refused locally, without a request.
    if (jobId <= 0) {
        reply.error = {CupsError::NotFound, QStringLiteral("no such job")};
        return reply;
    }
    const QByteArray uri = JobUri(jobId);
    Request request;
    request.build = [uri] {
        ipp_t* ipp = JobRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        Cups().ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
        return ipp;
    };
    reply.error = Send(request);
    if (!reply.Ok())
        return reply;
    const QList<CupsJob> jobs = JobsOf(request.response);
    // The first job in the answer must be the one asked for; otherwise the result is not found,
    // even under a success status.
    if (jobs.isEmpty() || jobs.first().id != jobId)
        reply.error = {CupsError::NotFound, QStringLiteral("the scheduler returned no such job")};
    else
        reply.value = jobs.first();
    return reply;
}

CupsError CupsClient::CancelJob(int jobId)
{
    if (jobId <= 0)
        return {CupsError::NotFound, QStringLiteral("no such job")};
    const QByteArray uri = JobUri(jobId);
    Request request;
    request.resource = "/jobs/";
    request.build = [uri] {
        ipp_t* ipp = NewRequest(IPP_OP_CANCEL_JOB);
        Cups().ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
        return ipp;
    };
    return Send(request);
}

namespace {

ipp_t* SubscriptionRequest(ipp_op_t operation, int id)
{
    ipp_t* ipp = NewRequest(operation);
    // Every subscription operation addresses the scheduler's root URI. A positive id adds
    // notify-subscription-id, while 0 leaves it out, as creation and listing do.
    Cups().ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    if (id > 0)
        Cups().ippAddInteger(ipp, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
    return ipp;
}

}  // namespace

CupsReply<int> CupsClient::CreateSubscription(const QStringList& events, int leaseSeconds,
                                              const QByteArray& recipientUri)
{
    QList<QByteArray> names;
    for (const QString& event : events)
        names.append(event.toUtf8());
    Request request;
    request.build = [names, leaseSeconds, recipientUri] {
        ipp_t* ipp = SubscriptionRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, 0);
        // Without a recipient URI the subscription is pulled, its events fetched later by
        // GetEvents; with one, the events are sent to that URI.
        if (recipientUri.isEmpty())
            Cups().ippAddString(ipp, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
        else
            Cups().ippAddString(ipp, IPP_TAG_SUBSCRIPTION, IPP_TAG_URI, "notify-recipient-uri", nullptr,
                                recipientUri.constData());
        std::vector<const char*> values;
        for (const QByteArray& name : names)
            values.push_back(name.constData());
        // An empty event list sends no notify-events attribute at all.
        if (!values.empty()) {
            Cups().ippAddStrings(ipp, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", static_cast<int>(values.size()),
                          nullptr, values.data());
        }
        // The lease is clamped, so 0 or a negative value becomes 1 second.
        Cups().ippAddInteger(ipp, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", std::max(1, leaseSeconds));
        return ipp;
    };
    CupsReply<int> reply;
    reply.error = Send(request);
    if (!reply.Ok())
        return reply;
    // A missing or non-positive id turns a successful status into Refused.
    ipp_attribute_t* id = Cups().ippFindAttribute(request.response, "notify-subscription-id", IPP_TAG_INTEGER);
    if (!id || Cups().ippGetInteger(id, 0) <= 0)
        reply.error = {CupsError::Refused, QStringLiteral("the scheduler granted no subscription")};
    else
        reply.value = Cups().ippGetInteger(id, 0);
    return reply;
}

CupsError CupsClient::RenewSubscription(int id, int leaseSeconds)
{
    if (id <= 0)
        return {CupsError::NotFound, QStringLiteral("no such subscription")};
    Request request;
    request.build = [id, leaseSeconds] {
        ipp_t* ipp = SubscriptionRequest(IPP_OP_RENEW_SUBSCRIPTION, id);
        Cups().ippAddInteger(ipp, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-lease-duration", std::max(1, leaseSeconds));
        return ipp;
    };
    return Send(request);
}

CupsError CupsClient::CancelSubscription(int id)
{
    if (id <= 0)
        return {CupsError::NotFound, QStringLiteral("no such subscription")};
    Request request;
    request.build = [id] { return SubscriptionRequest(IPP_OP_CANCEL_SUBSCRIPTION, id); };
    return Send(request);
}

CupsReply<QList<CupsSubscription>> CupsClient::getSubscriptions()
{
    Request request;
    request.build = [] {
        ipp_t* ipp = SubscriptionRequest(IPP_OP_GET_SUBSCRIPTIONS, 0);
        // my-subscriptions false asks for all subscriptions, not only this user's.
        Cups().ippAddBoolean(ipp, IPP_TAG_OPERATION, "my-subscriptions", 0);
        static const char* const wanted[] = {"notify-subscription-id", "notify-recipient-uri"};
        Cups().ippAddStrings(ipp, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
        return ipp;
    };
    CupsReply<QList<CupsSubscription>> reply;
    reply.error = Send(request);
    if (reply.error.kind == CupsError::NotFound) {
        reply.error = CupsError();  // the scheduler holds none
        return reply;
    }
    if (!reply.Ok())
        return reply;
    CupsSubscription current;
    ForEachGroup(
        request.response, IPP_TAG_SUBSCRIPTION,
        [&current](ipp_attribute_t* attribute) {
            const char* name = AttributeName(attribute);
            if (!std::strcmp(name, "notify-subscription-id") && Cups().ippGetValueTag(attribute) == IPP_TAG_INTEGER)
                current.id = Cups().ippGetInteger(attribute, 0);
            else if (!std::strcmp(name, "notify-recipient-uri") && Cups().ippGetValueTag(attribute) == IPP_TAG_URI)
                current.recipientUri = StringValue(attribute).toUtf8();
        },
        [&reply, &current] {
            // A subscription group without a positive id is dropped.
            if (current.id > 0)
                reply.value.append(current);
            current = CupsSubscription();
        });
    return reply;
}

CupsReply<CupsEvents> CupsClient::GetEvents(int id, int fromSequence)
{
    CupsReply<CupsEvents> reply;
    if (id <= 0) {
        reply.error = {CupsError::NotFound, QStringLiteral("no such subscription")};
        return reply;
    }
    // Sequence numbers start at 1, so 0 or less asks from the first event.
    const int from = std::max(1, fromSequence);
    Request request;
    request.build = [id, from] {
        ipp_t* ipp = SubscriptionRequest(IPP_OP_GET_NOTIFICATIONS, 0);
        Cups().ippAddInteger(ipp, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", id);
        Cups().ippAddInteger(ipp, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", from);
        return ipp;
    };
    reply.error = Send(request);
    if (!reply.Ok())
        return reply;
    // nextSequence starts at from and only rises. Events 5, 6 and 7 asked from 5 give 8; an answer
    // without events keeps 5 for the next call.
    reply.value.nextSequence = from;
    ForEachGroup(
        request.response, IPP_TAG_EVENT_NOTIFICATION,
        [&reply](ipp_attribute_t* attribute) {
            if (!std::strcmp(AttributeName(attribute), "notify-sequence-number")
                && Cups().ippGetValueTag(attribute) == IPP_TAG_INTEGER) {
                const int sequence = Cups().ippGetInteger(attribute, 0);
                // A hostile or broken answer cannot wind the number past the largest int.
                if (sequence >= reply.value.nextSequence && sequence < INT_MAX)
                    reply.value.nextSequence = sequence + 1;
            }
        },
        [&reply] { ++reply.value.count; });
    return reply;
}

QString CupsClient::QueueFromPrinterUri(const QByteArray& uri)
{
    char scheme[32];
    char user[256];
    char host[HTTP_MAX_HOST];
    char resource[HTTP_MAX_URI];
    int port = 0;
    // An encoded NUL would end the decoded name early and name another queue.
    if (!Cups().loaded || uri.isEmpty() || uri.size() >= HTTP_MAX_URI || uri.contains("%00"))
        return QString();
    // Statuses below OK are errors; positive warning statuses still pass.
    if (Cups().httpSeparateURI(HTTP_URI_CODING_ALL, uri.constData(), scheme, sizeof scheme, user, sizeof user, host,
                        sizeof host, &port, resource, sizeof resource)
        < HTTP_URI_STATUS_OK)
        return QString();
    static const char prefix[] = "/printers/";
    // sizeof prefix - 1 is the 10 characters of "/printers/" without the terminating NUL.
    if (std::strncmp(resource, prefix, sizeof prefix - 1) != 0)
        return QString();
    const char* name = resource + sizeof prefix - 1;
    if (!*name || std::strchr(name, '/'))
        return QString();
    return QString::fromUtf8(name);
}
