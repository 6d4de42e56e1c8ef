/*
 * Writes one event line per call to standard error, adding a journal priority prefix only when
 * standard error is the stream systemd connected. WriteLimited passes each report through one
 * process-wide EventRateLimiter keyed by the failure. Recovered drops that key, so the next
 * failure is reported at once. The limiter keeps, per key, the time of the last report and a count
 * of held-back occurrences, all under one mutex.
 */
#include "EventLog.h"

#include "DebugLog.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// systemd sets JOURNAL_STREAM to "device:inode" of the stream it connected; only then
// does a "<N>" prefix mean a priority rather than text.
bool StderrIsJournal()
{
    const QByteArray value = qgetenv("JOURNAL_STREAM");
    if (value.isEmpty())
        return false;
    struct stat st;
    if (fstat(STDERR_FILENO, &st) != 0)
        return false;
    const QList<QByteArray> parts = value.split(':');
    if (parts.size() != 2)
        return false;
    bool okDev = false;
    bool okIno = false;
    const qulonglong dev = parts.at(0).toULongLong(&okDev);
    const qulonglong ino = parts.at(1).toULongLong(&okIno);
    // Both halves must parse and match: "2049:12345" is true only if stderr is device 2049, inode
    // 12345; an inherited variable with stderr redirected elsewhere gives false.
    return okDev && okIno && dev == static_cast<qulonglong>(st.st_dev) && ino == static_cast<qulonglong>(st.st_ino);
}

// Syslog priorities: Error is 3, Warning 4, Info 6.
const char* JournalPrefix(EventLog::Level level)
{
    switch (level) {
    case EventLog::Level::Error:
        return "<3>";
    case EventLog::Level::Warning:
        return "<4>";
    case EventLog::Level::Info:
        break;
    }
    return "<6>";
}

// Serialises writes from all threads so two events never interleave inside one line.
std::mutex s_writeMutex;

EventRateLimiter& SharedLimiter()
{
    // Built on first use with the default clock and interval; WriteLimited and Recovered share it.
    static EventRateLimiter limiter;
    return limiter;
}

}  // namespace

namespace EventLog {

void Write(Level level, const QString& text)
{
    // Decided once, on the first Write; later changes to the environment are not seen.
    static const bool journal = StderrIsJournal();
    // One line per event: embedded line breaks (from a system message) would split it.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes = (journal ? QByteArray(JournalPrefix(level)) : QByteArray()) + line.toLocal8Bit() + '\n';
    {
        std::lock_guard<std::mutex> lock(s_writeMutex);
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
        // Flushed under the lock so each line reaches the journal as soon as it is written.
        std::fflush(stderr);
    }
    VLOG("event: %s", line.toLocal8Bit().constData());
}

void WriteLimited(const QString& key, Level level, const QString& text)
{
    int suppressed = 0;
    if (!SharedLimiter().Allow(key, &suppressed))
        return;
    // With suppressed 3, the line ends in " (3 more since the last report)".
    Write(level, suppressed > 0 ? text + QStringLiteral(" (%1 more since the last report)").arg(suppressed) : text);
}

bool Recovered(const QString& key)
{
    return SharedLimiter().Clear(key);
}

}  // namespace EventLog

EventRateLimiter::EventRateLimiter(Clock clock, qint64 intervalMs)
    : m_clock(std::move(clock))
    , m_intervalMs(intervalMs)
{
    if (!m_clock) {
        m_clock = [] {
            static QElapsedTimer timer;
            static std::once_flag started;
            // call_once starts the timer exactly once even if several threads read the clock
            // first; every limiter with the default clock shares this timer.
            std::call_once(started, [] { timer.start(); });
            return timer.elapsed();
        };
    }
}

bool EventRateLimiter::Allow(const QString& key, int* suppressed)
{
    // Read before taking the lock, so a slow clock never holds the mutex.
    const qint64 now = m_clock();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (suppressed)
        *suppressed = 0;
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        m_entries.insert(key, Entry{now, 0});
        return true;
    }
    // With interval 600000 and last report at 1000: now 500000 only counts, now 601000 reports and
    // hands over the count.
    if (now - it->lastReportMs < m_intervalMs) {
        ++it->suppressed;
        return false;
    }
    if (suppressed)
        *suppressed = it->suppressed;
    it->lastReportMs = now;
    it->suppressed = 0;
    return true;
}

bool EventRateLimiter::Clear(const QString& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.remove(key) > 0;
}

bool EventRateLimiter::IsActive(const QString& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.contains(key);
}
