// Journal lines of one status worker. The worker feeds it the outcome of each pass; it
// prints a line only when something an operator cares about changes (on-line, off-line,
// an error or warning code appearing or clearing, a cancel sent, a status file that cannot
// be written) and holds back repeats of the same failure for ten minutes.
#pragma once

#include "EventLog.h"
#include "PrinterRecords.h"

#include <QList>
#include <QString>

#include <functional>
#include <mutex>

// Whether the CUPS scheduler answers. Shared by all workers, so that a stopped scheduler
// gives one line for the service rather than one per printer.
class SchedulerEventReporter
{
public:
    using Sink = std::function<void(EventLog::Level, const QString&)>;

    explicit SchedulerEventReporter(Sink sink = Sink(), EventRateLimiter::Clock clock = EventRateLimiter::Clock());

    // reason: why the scheduler could not be reached (the library's or program's message).
    void setReachable(bool reachable, const QString& reason = QString());

    static SchedulerEventReporter& shared();

private:
    Sink m_sink;
    EventRateLimiter m_limiter;
    std::mutex m_mutex;
    bool m_unreachable = false;
};

class PrinterEventReporter
{
public:
    using Sink = SchedulerEventReporter::Sink;

    // queue: the CUPS queue name that starts every line. A null sink writes to EventLog.
    explicit PrinterEventReporter(const QString& queue, Sink sink = Sink(),
                                  EventRateLimiter::Clock clock = EventRateLimiter::Clock());

    // The printer answered and its reply decoded to state.
    void queryOk(const stPrinterState& state);
    // The query failed; failCount is the number of failures in a row (including this one),
    // markedOffline whether this pass turned the printer off-line (the failure count was
    // reached, or the USB device is gone). reason: short text of the failure.
    void queryFailed(int failCount, bool markedOffline, const QString& reason = QString());
    // A cancel request went to the printer (ok) or could not be sent, for the CUPS job jobId.
    void cancelSent(const QString& jobId, bool ok, const QString& reason = QString());
    // Writing the printer's status file failed (reason: the system's message) or worked.
    void writeFailed(const QString& path, const QString& reason);
    void writeOk(const QString& path);

    const QString& queue() const { return m_queue; }

    // Short English name of an error or warning code, for the journal.
    static QString codeName(int code);
    // Why a status query failed, from the transport's result code (UdpPrinterSocket codes
    // for a network printer, the USB access codes for a USB one).
    static QString queryFailureText(bool usb, int code);

private:
    enum class Link
    {
        Unknown,
        Online,
        Offline
    };

    void print(EventLog::Level level, const QString& text);
    void reportCodes(const QList<enErrorStatus>& before, const QList<enErrorStatus>& after, const char* kind,
                     EventLog::Level level);

    QString m_queue;
    Sink m_sink;
    EventRateLimiter m_limiter;
    Link m_link = Link::Unknown;
    QList<enErrorStatus> m_errors;
    QList<enErrorStatus> m_warnings;
};
