/*
 * Drives all simulated printers from one poll loop. parseArguments builds the printers from the
 * command line, and start binds their sockets and then writes the ready file holding the process
 * id. run serves until SIGTERM or SIGINT arrives through a self-pipe, and removes the ready file
 * on the way out. Each accepted print connection is held open without reading until its hold time
 * ends, then half-closed and drained for at most 10 seconds before it is closed. The query log
 * descriptor is opened and closed here and lent to every printer.
 */
#include "SimServer.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxConnections = 1024;
constexpr qint64 kDrainLimitMs = 10000;

int g_signalPipe[2] = {-1, -1};

// Runs in signal context, so it only writes one byte to the pipe that run polls. It restores errno
// so the interrupted code sees the value it expects. Because the pipe is non-blocking, a full pipe
// drops the byte instead of blocking the handler.
void onSignal(int)
{
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
    errno = saved;
}

qint64 nowMs()
{
    // Counts from the first call, so all times are milliseconds on a monotonic clock relative to
    // that moment.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

}  // namespace

SimServer::SimServer()
{
    // Only the first server in the process creates the pipe and installs the handlers, since the
    // pipe's read end is no longer negative afterwards.
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) == 0) {
        struct sigaction sa{};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        // With SIGPIPE ignored, writing to a peer that has gone away returns EPIPE instead of
        // ending the process.
        signal(SIGPIPE, SIG_IGN);
    }
}

SimServer::~SimServer()
{
    for (const PrintConnection& c : m_connections)
        ::close(c.fd);
    if (m_queryLogFd >= 0)
        ::close(m_queryLogFd);
}

QString SimServer::readyPath() const
{
    return m_controlDir + QStringLiteral("/ready");
}

bool SimServer::parseArguments(const QStringList& arguments, QString* error)
{
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("control-dir"), QStringLiteral("Control directory."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("printer"), QStringLiteral("A printer: ADDR=std or ADDR=kz."),
                      QStringLiteral("ADDR=FAMILY")});
    parser.addOption({QStringLiteral("print-port"), QStringLiteral("TCP port for print data."), QStringLiteral("PORT")});
    parser.addOption({QStringLiteral("query-log"), QStringLiteral("File to append a line per status request to."),
                      QStringLiteral("FILE")});
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return false;
    }
    m_controlDir = parser.value(QStringLiteral("control-dir"));
    if (m_controlDir.isEmpty() || !QDir(m_controlDir).exists()) {
        *error = QStringLiteral("--control-dir must name an existing directory");
        return false;
    }
    // Made absolute so that every path built from it stays valid whatever the working directory
    // is.
    m_controlDir = QDir(m_controlDir).absolutePath();
    if (parser.isSet(QStringLiteral("print-port"))) {
        bool ok = false;
        const uint port = parser.value(QStringLiteral("print-port")).toUInt(&ok);
        // Port 0, values above 65535 and the status port number itself are all rejected.
        if (!ok || port == 0 || port > 65535 || port == SimPrinter::kStatusPort) {
            *error = QStringLiteral("bad --print-port");
            return false;
        }
        m_printPort = static_cast<quint16>(port);
    }

    if (parser.isSet(QStringLiteral("query-log"))) {
        const QByteArray path = QFile::encodeName(parser.value(QStringLiteral("query-log")));
        // A single O_APPEND descriptor shared by all printers keeps each one-write line whole. An
        // empty path is rejected the same way as one that cannot be opened.
        m_queryLogFd = path.isEmpty() ? -1
                                      : ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (m_queryLogFd < 0) {
            *error = QStringLiteral("cannot open --query-log %1").arg(parser.value(QStringLiteral("query-log")));
            return false;
        }
    }

    QSet<QString> seen;
    for (const QString& spec : parser.values(QStringLiteral("printer"))) {
        // Without '=', the family text is empty and the spec is rejected below.
        const int eq = spec.indexOf(QLatin1Char('='));
        const QString addrText = spec.left(eq);
        const QString familyText = eq < 0 ? QString() : spec.mid(eq + 1);
        SimFamily family;
        if (familyText == QLatin1String("std"))
            family = SimFamily::Standard;
        else if (familyText == QLatin1String("kz"))
            family = SimFamily::KZ;
        else {
            *error = QStringLiteral("bad printer %1: family must be std or kz").arg(spec);
            return false;
        }
        in_addr addr{};
        if (::inet_pton(AF_INET, addrText.toLatin1().constData(), &addr) != 1
            || (ntohl(addr.s_addr) >> 24) != 127) {
            *error = QStringLiteral("bad printer %1: the address must be in 127.0.0.0/8").arg(spec);
            return false;
        }
        // The text from inet_ntop is the canonical dotted form. It names the printer's control
        // files and is the key duplicates are checked against.
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &addr, text, sizeof text);
        const QString address = QString::fromLatin1(text);
        if (seen.contains(address)) {
            *error = QStringLiteral("printer %1 given twice").arg(address);
            return false;
        }
        seen.insert(address);
        m_printers.push_back(std::make_unique<SimPrinter>(address, addr, family, m_controlDir));
        m_printers.back()->setQueryLog(m_queryLogFd);
    }
    if (m_printers.empty()) {
        *error = QStringLiteral("no --printer given");
        return false;
    }
    return true;
}

bool SimServer::start(QString* error)
{
    // The stale ready file is removed first, so a waiter never takes an old one for this run. If
    // any bind fails, the function returns before the new file is written.
    QFile::remove(readyPath());
    for (auto& p : m_printers) {
        if (!p->bind(m_printPort, error))
            return false;
        // Writing zero counts now means every stats file exists before the ready file appears.
        p->writeStats();
    }
    QFile ready(readyPath());
    if (!ready.open(QIODevice::WriteOnly) || ready.write(QByteArray::number(::getpid()) + '\n') <= 0) {
        *error = QStringLiteral("cannot write %1").arg(readyPath());
        return false;
    }
    return true;
}

// For example, a held connection due at 1500 ms with now at 1200 gives 300. No connections give
// -1, an unbounded wait, and longer waits are cut to 60 s.
int SimServer::pollTimeout(qint64 now) const
{
    qint64 next = -1;
    for (const PrintConnection& c : m_connections) {
        const qint64 due = c.draining ? c.closeAtMs : c.releaseAtMs;
        if (next < 0 || due < next)
            next = due;
    }
    if (next < 0)
        return -1;
    return static_cast<int>(qBound<qint64>(0, next - now, 60000));
}

// Reads and discards everything available. It returns with the descriptor still open only when the
// socket is empty and the deadline has not passed. End of stream, an error or an expired deadline
// closes the descriptor and sets fd to -1, so run removes the connection.
void SimServer::drain(PrintConnection& c, qint64 now)
{
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(c.fd, buf, sizeof buf);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && now < c.closeAtMs)
            return;  // more may come; wait for the peer to finish
        ::close(c.fd);
        c.fd = -1;
        return;
    }
}

void SimServer::releaseDueConnections(qint64 now)
{
    for (PrintConnection& c : m_connections) {
        // A held connection takes this branch once, when releaseAtMs is reached, and from then on
        // closeAtMs is its deadline. For example, a release at 30000 ms closes it by 40000 ms at
        // the latest.
        if (!c.draining && now >= c.releaseAtMs) {
            c.draining = true;
            c.closeAtMs = now + kDrainLimitMs;
            // Tell the sender that this side is done, then take what it still sends.
            ::shutdown(c.fd, SHUT_WR);
            drain(c, now);
        } else if (c.draining && now >= c.closeAtMs) {
            drain(c, now);
        }
    }
}

int SimServer::run()
{
    std::vector<pollfd> fds;
    while (true) {
        fds.clear();
        // Slot 0 is the signal pipe, followed by each printer's UDP socket and, if it has one, its
        // listening socket. The index walk below must follow exactly this order.
        fds.push_back({g_signalPipe[0], POLLIN, 0});
        for (auto& p : m_printers) {
            fds.push_back({p->udpFd(), POLLIN, 0});
            if (p->listenFd() >= 0)
                fds.push_back({p->listenFd(), POLLIN, 0});
        }
        const size_t firstConnection = fds.size();
        // Held connections ask for no events, so their data waits unread until release; POLLHUP
        // and POLLERR can still be reported.
        for (const PrintConnection& c : m_connections)
            fds.push_back({c.fd, static_cast<short>(c.draining ? POLLIN : 0), 0});

        const int ready = ::poll(fds.data(), fds.size(), pollTimeout(nowMs()));
        // Errors other than EINTR end the loop, while EINTR falls through so deadlines are still
        // handled in this pass.
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            break;

        const qint64 now = nowMs();
        size_t i = 1;
        for (auto& p : m_printers) {
            if (fds[i++].revents & POLLIN)
                p->serveDatagrams();
            if (p->listenFd() < 0)
                continue;
            if (fds[i++].revents & POLLIN) {
                int hold = 0;
                const int fd = p->acceptPrintConnection(&hold);
                // Beyond 1024 connections, a new one is accepted and closed at once. A hold of 0
                // makes releaseAtMs equal to now, so the connection is released in this same pass.
                // Connections added here lie beyond the polled fds entries, so the loop below,
                // indexed from firstConnection, covers only those that were polled.
                if (fd >= 0 && m_connections.size() >= kMaxConnections)
                    ::close(fd);
                else if (fd >= 0)
                    m_connections.push_back({fd, now + hold * 1000LL, 0, false});
            }
        }
        for (size_t k = firstConnection; k < fds.size(); ++k) {
            PrintConnection& c = m_connections[k - firstConnection];
            if (c.draining && (fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                drain(c, now);
        }
        releaseDueConnections(now);
        // Closed connections are removed only after both passes, so indices into m_connections
        // match fds for the whole pass.
        m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                           [](const PrintConnection& c) { return c.fd < 0; }),
                            m_connections.end());
    }
    // Reached on a signal or a poll failure; removing the ready file tells waiters the simulator
    // has stopped.
    QFile::remove(readyPath());
    return 0;
}
