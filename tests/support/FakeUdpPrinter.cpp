/*
 * Runs a scripted UDP responder on a background thread. start() binds the socket and launches
 * run(), which polls, records each datagram under the mutex and, for loopback senders, sends the
 * script's replies, optionally from a short-lived socket bound to another loopback address.
 * requests() and requestCount() read the shared record from the test thread. stop() sets the flag
 * that run() checks every 50 ms, joins the thread and closes the socket; the destructor calls it.
 */
#include "FakeUdpPrinter.h"

#include "LoopbackUdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Returns false when the text is not a dotted IPv4 address.
bool MakeAddress(const QString& address, unsigned short port, sockaddr_in* out)
{
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    return inet_pton(AF_INET, address.toLatin1().constData(), &out->sin_addr) == 1;
}

}  // namespace

FakeUdpPrinter::~FakeUdpPrinter()
{
    stop();
}

bool FakeUdpPrinter::start(const QString& address, const Script& script, unsigned short port)
{
    sockaddr_in local;
    if (m_fd >= 0 || !LoopbackUdp::isLoopback(address) || !MakeAddress(address, port, &local))
        return false;
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (m_fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // On a failed bind the socket is closed and m_fd reset, so a later start can try again.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    // The script and the flag are set before the thread starts, so run() sees them from its first
    // loop.
    m_script = script;
    m_stop = false;
    m_thread = std::thread(&FakeUdpPrinter::run, this);
    return true;
}

void FakeUdpPrinter::stop()
{
    // run() notices the flag within one 50 ms poll, so the join returns soon after; the socket is
    // closed only after the join, so the thread never uses a closed descriptor.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

QList<QByteArray> FakeUdpPrinter::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void FakeUdpPrinter::run()
{
    // 65536 bytes holds any UDP datagram, so recvfrom never truncates one.
    QByteArray buffer(65536, '\0');
    while (!m_stop) {
        pollfd pfd{m_fd, POLLIN, 0};
        // The 50 ms timeout bounds how long stop() waits; timeouts and errors both just loop.
        if (::poll(&pfd, 1, 50) <= 0)
            continue;
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const ssize_t n = ::recvfrom(m_fd, buffer.data(), static_cast<size_t>(buffer.size()), 0,
                                     reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (n < 0)
            continue;
        const QByteArray request = buffer.left(static_cast<int>(n));
        int index = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received << request;
            // index is the request's zero-based position in requests(), so the script can answer
            // the first request differently from later ones.
            index = m_received.size() - 1;
        }
        // Counted for every sender; non-loopback senders are recorded but never answered.
        ++m_requests;
        // Only loopback peers are ever answered.
        if ((ntohl(peer.sin_addr.s_addr) >> 24) != 127)
            continue;
        // Without a script, requests are only recorded.
        const QList<FakeReply> replies = m_script ? m_script(request, index) : QList<FakeReply>();
        for (const FakeReply& reply : replies) {
            int fd = m_fd;
            int stranger = -1;
            if (!reply.fromAddress.isEmpty()) {
                sockaddr_in from;
                // The stranger binds port 9300 on its own address, so its reply seems to come from
                // a printer port there; a reply whose address is not loopback or cannot be bound
                // is dropped.
                if (!LoopbackUdp::isLoopback(reply.fromAddress) || !MakeAddress(reply.fromAddress, 9300, &from))
                    continue;
                stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
                const int on = 1;
                ::setsockopt(stranger, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
                if (stranger < 0 || ::bind(stranger, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                    if (stranger >= 0)
                        ::close(stranger);
                    continue;
                }
                fd = stranger;
            }
            ::sendto(fd, reply.data.constData(), static_cast<size_t>(reply.data.size()), 0,
                     reinterpret_cast<sockaddr*>(&peer), peerLength);
            // The stranger socket exists for one reply only.
            if (stranger >= 0)
                ::close(stranger);
        }
    }
}
