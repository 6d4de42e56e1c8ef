// Event lines on standard error: what an operator reads in the journal. One line per
// event (a printer going off-line, a file that cannot be written), never one per poll;
// a failure that repeats is reported once and then at most once per interval.
#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <mutex>

namespace EventLog {

enum class Level
{
    Error,
    Warning,
    Info
};

// Writes one line to standard error (and to the file log while that is on). Under
// systemd the line carries the journal's priority prefix; on a terminal it goes as is.
void Write(Level level, const QString& text);

// Reports a repeating failure through the process-wide limiter (key names the failure,
// e.g. the file or device): the first time at once, then at most once per interval.
void WriteLimited(const QString& key, Level level, const QString& text);
// The failure under key has ended: the next one is reported at once. True when it had
// been reported, so that the caller can say it recovered.
bool Recovered(const QString& key);

}  // namespace EventLog

// Decides whether a repeating failure is reported now. Keys are independent; the clock is
// injectable so that tests need not wait. Thread-safe.
class EventRateLimiter
{
public:
    using Clock = std::function<qint64()>;  // monotonic milliseconds
    static constexpr qint64 kDefaultIntervalMs = 10 * 60 * 1000;

    explicit EventRateLimiter(Clock clock = Clock(), qint64 intervalMs = kDefaultIntervalMs);

    // True when the failure under key is to be reported now. *suppressed receives the
    // number of occurrences held back since the last report.
    bool Allow(const QString& key, int* suppressed = nullptr);
    // Ends the failure under key; true when it had been reported.
    bool Clear(const QString& key);
    bool IsActive(const QString& key) const;

private:
    struct Entry
    {
        qint64 lastReportMs = 0;
        int suppressed = 0;
    };

    Clock m_clock;
    qint64 m_intervalMs;
    mutable std::mutex m_mutex;
    QHash<QString, Entry> m_entries;
};
