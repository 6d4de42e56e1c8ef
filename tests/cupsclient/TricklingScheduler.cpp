/*
 * Runs a loopback TCP server on a thread of its own that accepts every connection, reads and
 * discards whatever the client sends, and writes each open connection one byte of a never-ending
 * HTTP answer per interval. The constructor binds a port the kernel picks and starts run(). The
 * destructor sets the stop flag, joins the thread and closes the listener. run() keeps its own
 * list of clients, and the per-connection records that connections() copies out are shared with it
 * under the mutex.
 */
#include "TricklingScheduler.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

TricklingScheduler::TricklingScheduler(int intervalMs)
    : m_intervalMs(intervalMs)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The value-initialised address has port 0, so bind lets the kernel pick one and getsockname
    // reads it back.
    socklen_t length = sizeof address;
    // On any failure the constructor returns with m_port 0 and no thread, so isListening() is
    // false and the destructor has nothing to join.
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listen, 64) != 0
        || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

TricklingScheduler::~TricklingScheduler()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
}

QByteArray TricklingScheduler::server() const
{
    return "127.0.0.1:" + QByteArray::number(m_port);
}

QList<TricklingScheduler::Connection> TricklingScheduler::connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

void TricklingScheduler::run()
{
    using Clock = std::chrono::steady_clock;
    struct Client
    {
        int fd;
        int index;
        Clock::time_point accepted;
        qint64 sent;
    };
    // A start that looks like an answer, then header lines that never end.
    static const QByteArray kAnswer = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n";
    static const QByteArray kMore = "X-Slow: a\r\n";
    std::vector<Client> clients;
    Clock::time_point nextByte = Clock::now();
    while (!m_stop) {
        std::vector<pollfd> fds;
        fds.push_back({m_listen, POLLIN, 0});
        for (const Client& client : clients)
            fds.push_back({client.fd, POLLIN, 0});
        // The wait is clamped to 0..20 ms, so m_stop is checked at least that often: a byte due in
        // 35 ms waits 20, and an overdue one waits 0.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextByte - Clock::now()).count();
        ::poll(fds.data(), fds.size(), int(std::max<qint64>(0, std::min<qint64>(wait, 20))));
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The index is taken and the record appended under one lock, so it is always the
                // client's position in m_connections.
                clients.push_back({fd, int(m_connections.size()), Clock::now(), 0});
                m_connections.append(Connection());
            }
        }
        const Clock::time_point now = Clock::now();
        const bool byteDue = now >= nextByte;
        // There is one schedule for all clients, so every open connection gets its byte in the
        // same pass.
        if (byteDue)
            nextByte = now + std::chrono::milliseconds(m_intervalMs);
        for (auto it = clients.begin(); it != clients.end();) {
            bool closed = false;
            char request[4096];
            // The request is read and thrown away; a read of 0 or an error is the client's close.
            for (;;) {
                const ssize_t n = ::recv(it->fd, request, sizeof request, 0);
                if (n > 0)
                    continue;
                closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                break;
            }
            if (!closed && byteDue) {
                // kAnswer is 48 bytes, so sent 48 gives kMore's first byte and sent 60 gives
                // (60-48)%11, its second.
                const char byte = it->sent < kAnswer.size()
                                      ? kAnswer.at(int(it->sent))
                                      : kMore.at(int((it->sent - kAnswer.size()) % kMore.size()));
                if (::send(it->fd, &byte, 1, MSG_NOSIGNAL) == 1)
                    ++it->sent;
                else if (errno != EAGAIN && errno != EWOULDBLOCK)
                    closed = true;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_connections[it->index].bytesSent = it->sent;
                // heldMs is written only once, in the pass that sees the close, and measures from
                // accept to this pass's now.
                if (closed)
                    m_connections[it->index].heldMs =
                        std::chrono::duration_cast<std::chrono::milliseconds>(now - it->accepted).count();
            }
            if (closed) {
                ::close(it->fd);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Clients still open at stop are closed here without a heldMs, so their records keep -1.
    for (const Client& client : clients)
        ::close(client.fd);
}
