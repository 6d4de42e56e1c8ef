/*
 * Turns the outcomes of status passes into journal lines. There is one PrinterEventReporter per
 * queue and one process-wide reporter for the CUPS scheduler. Each writes through its sink and
 * keeps an EventRateLimiter whose text keys hold back repeated failures and count them.
 * PrinterEventReporter remembers the link state and the last error and warning lists, so queryOk
 * and queryFailed print only transitions and code differences.
 */
#include "PrinterEventReporter.h"

#include "UdpPrinterSocket.h"

#include <libusb.h>

#include <algorithm>

namespace {

const QString kOfflineKey = QStringLiteral("offline");

// One limiter key per file path, so failures of one status file never hold back reports for
// another.
QString WriteKey(const QString& path)
{
    return QStringLiteral("write ") + path;
}

// An empty reason leaves the text alone; otherwise "still off-line" with reason "timeout" becomes
// "still off-line: timeout".
QString WithReason(const QString& text, const QString& reason)
{
    return reason.isEmpty() ? text : text + QStringLiteral(": ") + reason;
}

}  // namespace

// A null sink is replaced by EventLog::Write, so m_sink can be called without a check.
SchedulerEventReporter::SchedulerEventReporter(Sink sink, EventRateLimiter::Clock clock)
    : m_sink(sink ? std::move(sink) : Sink(&EventLog::Write))
    , m_limiter(std::move(clock))
{
}

SchedulerEventReporter& SchedulerEventReporter::shared()
{
    // A function-local static, built on the first call; C++ initializes it once even when several
    // workers call at the same time.
    static SchedulerEventReporter shared;
    return shared;
}

void SchedulerEventReporter::setReachable(bool reachable, const QString& reason)
{
    const QString key = QStringLiteral("scheduler");
    // Workers reach this through shared() from their own threads, so the flag and the limiter
    // change only under the mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (reachable) {
        // A recovery line follows only an outage this reporter recorded; clearing the key lets the
        // next outage be reported at once.
        if (m_unreachable)
            m_sink(EventLog::Level::Info, QStringLiteral("CUPS scheduler reachable again"));
        m_unreachable = false;
        m_limiter.Clear(key);
        return;
    }
    // Set even when the line below is held back, so recovery is still announced.
    m_unreachable = true;
    int suppressed = 0;
    // suppressed receives the number of calls held back since the last report, e.g. 4 gives
    // "(still, 4 failed attempts since the last report)".
    if (!m_limiter.Allow(key, &suppressed))
        return;
    QString text = WithReason(QStringLiteral("CUPS scheduler unreachable"), reason);
    if (suppressed > 0)
        text += QStringLiteral(" (still, %1 failed attempts since the last report)").arg(suppressed);
    m_sink(EventLog::Level::Error, text);
}

PrinterEventReporter::PrinterEventReporter(const QString& queue, Sink sink, EventRateLimiter::Clock clock)
    : m_queue(queue)
    , m_sink(sink ? std::move(sink) : Sink(&EventLog::Write))
    , m_limiter(std::move(clock))
{
}

void PrinterEventReporter::print(EventLog::Level level, const QString& text)
{
    m_sink(level, QStringLiteral("[%1] ").arg(m_queue) + text);
}

void PrinterEventReporter::queryOk(const stPrinterState& state)
{
    // Unknown counts as a change too, so the first answer after start-up also prints "on-line".
    if (m_link != Link::Online) {
        print(EventLog::Level::Info, QStringLiteral("on-line"));
        m_link = Link::Online;
        m_limiter.Clear(kOfflineKey);
    }
    // The stored lists are compared before they are replaced, so a code prints once when it
    // appears and once when it goes.
    reportCodes(m_errors, state.listError, "error", EventLog::Level::Error);
    reportCodes(m_warnings, state.listWarning, "warning", EventLog::Level::Warning);
    m_errors = state.listError;
    m_warnings = state.listWarning;
}

void PrinterEventReporter::reportCodes(const QList<enErrorStatus>& before, const QList<enErrorStatus>& after,
                                       const char* kind, EventLog::Level level)
{
    // Codes only in after print at the given level; codes only in before print at Info with
    // "cleared", e.g. warnings before {11} and after {} give "warning 11 (toner low) cleared".
    for (enErrorStatus code : after) {
        if (!before.contains(code))
            print(level, QStringLiteral("%1 %2 (%3)").arg(QLatin1String(kind)).arg(int(code)).arg(codeName(code)));
    }
    for (enErrorStatus code : before) {
        if (!after.contains(code))
            print(EventLog::Level::Info,
                 QStringLiteral("%1 %2 (%3) cleared").arg(QLatin1String(kind)).arg(int(code)).arg(codeName(code)));
    }
}

void PrinterEventReporter::queryFailed(int failCount, bool markedOffline, const QString& reason)
{
    if (!markedOffline)
        return;  // the failure count has not turned it off-line yet: no line per poll
    // The printer's codes no longer hold; when it answers again they are reported afresh.
    m_errors.clear();
    m_warnings.clear();
    if (m_link == Link::Offline) {
        // Still silent: a reminder at most once per interval.
        if (m_limiter.Allow(kOfflineKey))
            print(EventLog::Level::Warning, WithReason(QStringLiteral("still off-line"), reason));
        return;
    }
    // failCount 1 gives "off-line after 1 failed query" and 3 gives "off-line after 3 failed
    // queries", each with the reason when there is one.
    m_link = Link::Offline;
    // Clear followed by one Allow takes this line as the key's report, so the reminders that
    // follow go through the limiter from this point.
    m_limiter.Clear(kOfflineKey);
    m_limiter.Allow(kOfflineKey);
    print(EventLog::Level::Warning,
         WithReason(QStringLiteral("off-line after %1 failed %2").arg(failCount).arg(failCount == 1 ? QStringLiteral("query") : QStringLiteral("queries")),
                    reason));
}

void PrinterEventReporter::cancelSent(const QString& jobId, bool ok, const QString& reason)
{
    // Cancels are not rate-limited: each call gives one line.
    if (ok)
        print(EventLog::Level::Info, QStringLiteral("cancel sent to the printer for job %1").arg(jobId));
    else
        print(EventLog::Level::Error,
             WithReason(QStringLiteral("cancel for job %1 could not be sent to the printer").arg(jobId), reason));
}

void PrinterEventReporter::writeFailed(const QString& path, const QString& reason)
{
    // A held-back failure only raises the count that the next allowed line reports, e.g. "(3 more
    // failed writes since the last report)".
    int suppressed = 0;
    if (!m_limiter.Allow(WriteKey(path), &suppressed))
        return;
    QString text = WithReason(QStringLiteral("cannot write %1").arg(path), reason);
    if (suppressed > 0)
        text += QStringLiteral(" (%1 more failed writes since the last report)").arg(suppressed);
    print(EventLog::Level::Error, text);
}

void PrinterEventReporter::writeOk(const QString& path)
{
    // Prints only when Clear reports that the path's key was held, so a file that never failed is
    // written silently.
    if (m_limiter.Clear(WriteKey(path)))
        print(EventLog::Level::Info, QStringLiteral("%1 written again").arg(path));
}

QString PrinterEventReporter::codeName(int code)
{
    // Indexed by enErrorStatus.
    static const char* const names[ERROR_STATUS_COUNT] = {
        "unknown",
        "fixing unit fault",
        "laser unit fault",
        "no scanner",
        "printer breakdown",
        "temperature too high",
        "front cover open",
        "unsupported cartridge serial number",
        "cartridge does not match",
        "cartridge invalid",
        "cartridge fault",
        "toner low",
        "toner empty, low print quality",
        "toner empty, replace the cartridge",
        "toner running out",
        "cartridge life near its end",
        "cartridge life ended",
        "no cartridge",
        "waste toner nearly full",
        "waste toner full",
        "cartridge page count near its limit",
        "cartridge page count at its limit",
        "will exceed the design life",
        "design life exceeded",
        "memory overflow",
        "cooling down",
        "document feeder paper jam",
        "document feeder out of paper",
        "document feeder feed failed",
        "invalid setting",
        "tray empty",
        "manual feeder out of paper",
        "manual feeder stopped",
        "tray does not match",
        "paper jam inside",
        "paper jam at the tray",
        "paper jam at the rear",
        "paper size does not match",
        "initial set-up",
        "flatbed scan",
        "no paper to scan in the document feeder",
        "file too large",
        "printer breakdown, second code family",
        "IP settings",
        "IP address conflict",
        "authentication failed",
        "authentication timed out",
        "system error 1302",
        "system error 1303",
        "network security on",
    };
    // Codes outside the table, negatives included, print as their number, e.g. "code 57".
    if (code < 0 || code >= ERROR_STATUS_COUNT)
        return QStringLiteral("code %1").arg(code);
    return QLatin1String(names[code]);
}

QString PrinterEventReporter::queryFailureText(bool usb, int code)
{
    // For USB, -1 covers both a port without a supported model and a reply the decoder refused;
    // other codes that have no case get libusb_strerror's text.
    if (usb) {
        switch (code) {
        case -1:  // also the decoder's refusal of a reply
            return QStringLiteral("no supported model in the device URI, or an unreadable reply");
        case LIBUSB_ERROR_NOT_FOUND:
            return QStringLiteral("printer not found on the USB bus");
        case LIBUSB_ERROR_NO_DEVICE:
            return QStringLiteral("the USB device could not be opened or read");
        case LIBUSB_ERROR_BUSY:
            return QStringLiteral("the printer's interface is held by another driver");
        default:
            return QStringLiteral("USB error: %1").arg(QString::fromUtf8(libusb_strerror(static_cast<libusb_error>(code))));
        }
    }
    // NoReply gives the timeout in whole seconds, so with integer division 2500 ms would print as
    // 2 s.
    switch (code) {
    case UdpPrinterSocket::BadAddress:  // also the decoder's refusal of a reply
        return QStringLiteral("bad printer address, or an unreadable reply");
    case UdpPrinterSocket::SocketFailed:
        return QStringLiteral("no UDP socket");
    case UdpPrinterSocket::SendFailed:
        return QStringLiteral("the request could not be sent");
    case UdpPrinterSocket::NoReply:
        return QStringLiteral("no valid reply within %1 s").arg(UdpPrinterSocket::kReceiveTimeoutMs / 1000);
    default:
        return QStringLiteral("error %1").arg(code);
    }
}
