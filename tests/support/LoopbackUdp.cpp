#include "LoopbackUdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool toLoopback(const QString& address, quint16 port, sockaddr_in* sa)
{
    *sa = sockaddr_in{};
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    return ::inet_pton(AF_INET, address.toLatin1().constData(), &sa->sin_addr) == 1
        && (ntohl(sa->sin_addr.s_addr) >> 24) == 127;
}

}  // namespace

bool LoopbackUdp::isLoopback(const QString& address)
{
    sockaddr_in sa;
    return toLoopback(address, 0, &sa);
}

namespace {

// Opens a socket and sends the datagram; returns the socket, or -1 on any failure.
int openAndSend(const QString& address, quint16 port, const QByteArray& datagram)
{
    sockaddr_in to;
    if (!toLoopback(address, port, &to))
        return -1;
    // The socket is not bound; sendto gives it an ephemeral port, and exchange's reply has to
    // arrive at that port.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const ssize_t sent = ::sendto(fd, datagram.constData(), static_cast<size_t>(datagram.size()), 0,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A short send also counts as failure.
    if (sent != datagram.size()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool LoopbackUdp::send(const QString& address, quint16 port, const QByteArray& datagram)
{
    const int fd = openAndSend(address, port, datagram);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

QByteArray LoopbackUdp::exchange(const QString& address, quint16 port, const QByteArray& datagram,
                                 int timeoutMs, bool* received)
{
    if (received)
        *received = false;
    const int fd = openAndSend(address, port, datagram);
    if (fd < 0)
        return QByteArray();
    QByteArray reply;
    pollfd p{fd, POLLIN, 0};
    // poll returns 1 only when the one descriptor is readable; on a timeout or an error the reply
    // stays empty and received stays false.
    if (::poll(&p, 1, timeoutMs) == 1) {
        reply.resize(65536);
        const ssize_t n = ::recv(fd, reply.data(), static_cast<size_t>(reply.size()), 0);
        // A receive error gives an empty reply with received false; a zero-length datagram gives
        // an empty reply with received true.
        reply.resize(n > 0 ? static_cast<int>(n) : 0);
        if (received)
            *received = n >= 0;
    }
    ::close(fd);
    return reply;
}
