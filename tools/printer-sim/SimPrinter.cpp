/*
 * Runs one simulated printer over raw sockets. bind opens the UDP status socket and, when asked, a
 * listening TCP print socket; the owning loop calls serveDatagrams or acceptPrintConnection when
 * these become readable. Each datagram is sorted into ignored, cancel or status request. A request
 * rereads the control file, so edits apply to the next query without a restart, and is answered by
 * the builder of the printer's family. Counters go to the stats file after every change, and the
 * destructor closes only the two sockets, not the query log descriptor it is lent.
 */
#include "SimPrinter.h"

#include "NpaReplyBuilder.h"
#include "StandardReplyBuilder.h"

#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kMaxDatagram = 65536;

bool isLoopback(const in_addr& a)
{
    return (ntohl(a.s_addr) >> 24) == 127;
}

QString errnoText(const char* what)
{
    // Reads errno as it is at the time of the call, so it must run straight after the failing
    // system call.
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(strerror(errno)));
}

}  // namespace

SimPrinter::SimPrinter(const QString& address, const in_addr& addr, SimFamily family,
                       const QString& controlDir)
    : m_address(address), m_addr(addr), m_family(family), m_controlDir(controlDir)
{
}

SimPrinter::~SimPrinter()
{
    if (m_udpFd >= 0)
        ::close(m_udpFd);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

QString SimPrinter::confPath() const
{
    return m_controlDir + QLatin1Char('/') + m_address + QStringLiteral(".conf");
}

QString SimPrinter::statsPath() const
{
    return m_controlDir + QLatin1Char('/') + m_address + QStringLiteral(".stats");
}

QString SimPrinter::cancelLogPath() const
{
    return m_controlDir + QLatin1Char('/') + m_address + QStringLiteral(".cancel.log");
}

bool SimPrinter::bind(quint16 printPort, QString* error)
{
    // Non-loopback addresses are refused before any socket is opened, so a failed check leaves
    // both descriptors at -1.
    if (!isLoopback(m_addr)) {
        *error = QStringLiteral("%1 is not a loopback address").arg(m_address);
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = m_addr;
    sa.sin_port = htons(kStatusPort);

    // Non-blocking, so serveDatagrams can read until the queue is empty and then return to the
    // poll loop instead of waiting.
    m_udpFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_udpFd < 0) {
        *error = errnoText("socket");
        return false;
    }
    if (::bind(m_udpFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        *error = errnoText(qPrintable(QStringLiteral("bind udp %1:%2").arg(m_address).arg(kStatusPort)));
        return false;
    }
    // With no print port only the status socket exists and listenFd stays -1, which the server
    // loop uses to skip the accept slot.
    if (printPort == 0)
        return true;

    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        *error = errnoText("socket");
        return false;
    }
    // SO_REUSEADDR lets a restarted simulator bind the port again while connections from the
    // previous run are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sa.sin_port = htons(printPort);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        *error = errnoText(qPrintable(QStringLiteral("bind tcp %1:%2").arg(m_address).arg(printPort)));
        return false;
    }
    if (::listen(m_listenFd, 16) != 0) {
        *error = errnoText("listen");
        return false;
    }
    return true;
}

void SimPrinter::serveDatagrams()
{
    QByteArray buffer(kMaxDatagram, '\0');
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        // The 65536-byte buffer holds any UDP datagram whole, so none is cut short.
        const ssize_t n = ::recvfrom(m_udpFd, buffer.data(), static_cast<size_t>(buffer.size()), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Any other error also ends this pass; reading resumes on the next readable event.
            return;  // EAGAIN: nothing more waiting
        }
        handleDatagram(buffer.left(static_cast<int>(n)), from);
    }
}

void SimPrinter::handleDatagram(const QByteArray& datagram, const sockaddr_in& from)
{
    // Only talk to peers on this machine.
    if (from.sin_family != AF_INET || !isLoopback(from.sin_addr)) {
        ++m_ignored;
        writeStats();
        return;
    }
    // Datagrams whose first two bytes are A1 34 are logged as cancels before any family check, and
    // they get no answer.
    if (datagram.size() >= 2 && static_cast<unsigned char>(datagram[0]) == 0xA1
        && static_cast<unsigned char>(datagram[1]) == 0x34) {
        recordCancel(datagram);
        return;
    }

    QByteArray sn;
    // The same socket accepts only the request format of the printer's own family; a request in
    // the other family's format counts as ignored.
    const bool isRequest = m_family == SimFamily::KZ ? NpaReplyBuilder::isStatusRequest(datagram, &sn)
                                                      : StandardReplyBuilder::isRequest(datagram);
    if (!isRequest) {
        ++m_ignored;
        writeStats();
        return;
    }
    ++m_requests;
    writeStats();
    logQuery();

    const SimPrinterConfig cfg = SimPrinterConfig::load(confPath());
    // A silent printer still counts and logs the request but sends nothing, so the client sees a
    // timeout.
    if (cfg.silent)
        return;
    QByteArray reply = m_family == SimFamily::KZ ? NpaReplyBuilder::statusReply(sn, cfg)
                                                 : StandardReplyBuilder::datagram(cfg);
    // Short mode keeps only the first seven bytes of whatever reply the family built.
    if (cfg.reply == SimReplyMode::Short)
        reply = reply.left(7);
    ::sendto(m_udpFd, reply.constData(), static_cast<size_t>(reply.size()), 0,
             reinterpret_cast<const sockaddr*>(&from), sizeof from);
}

void SimPrinter::logQuery() const
{
    if (m_queryLogFd < 0)
        return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char line[96];
    // For example, at 12 s and 5 ns on the monotonic clock the line starts with 12000000005. A
    // dotted address of at most 15 characters keeps the line well inside 96 bytes.
    const int n = std::snprintf(line, sizeof line, "%lld %s\n",
                                static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec,
                                m_address.toLatin1().constData());
    // One write per line on an O_APPEND descriptor: lines never interleave.
    if (n > 0 && ::write(m_queryLogFd, line, static_cast<size_t>(n)) < 0) {
        // A lost line shows as a longer interval; the printer still answers.
    }
}

void SimPrinter::recordCancel(const QByteArray& datagram)
{
    ++m_cancels;
    // Each cancel datagram is appended as one hex line, so the bytes A1 34 00 become "a13400".
    QFile log(cancelLogPath());
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(datagram.toHex() + '\n');
    log.close();
    writeStats();
}

void SimPrinter::writeStats() const
{
    // Written beside and renamed over the old file, so that readers never see a
    // partial file. Not synced to disk: the counts only matter while the process runs,
    // and a sync per request would make every answer cost milliseconds.
    const QString path = statsPath();
    const QString temp = path + QStringLiteral(".new");
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    const QByteArray text = QStringLiteral("requests=%1\ncancels=%2\nignored=%3\n")
                                .arg(m_requests)
                                .arg(m_cancels)
                                .arg(m_ignored)
                                .toLatin1();
    const bool written = file.write(text) == text.size();
    file.close();
    // If the write or the rename fails, the temporary file is removed and the previous stats file
    // stays as it was.
    if (!written || ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
        QFile::remove(temp);
}

int SimPrinter::acceptPrintConnection(int* holdSeconds)
{
    // After a successful accept, the hold is read from the control file once. Later changes to
    // print_hold_seconds affect only later connections.
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return -1;
    *holdSeconds = SimPrinterConfig::load(confPath()).printHoldSeconds;
    return fd;
}
