/*
 * Carries out single-datagram UDP exchanges with a printer. Each call resolves the host to IPv4,
 * opens a socket connected to kPrinterPort, sends, and closes the socket before returning;
 * exchange also waits for one reply first. exchange and send share openConnected, so either one
 * can return BadAddress, SocketFailed or SendFailed from that step.
 */
#include "UdpPrinterSocket.h"

#include "DebugLog.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool UdpPrinterSocket::resolveIPv4(const QString& host, in_addr* address)
{
    // Empty names and names with an embedded NUL are refused, because the C resolver would stop
    // reading at the NUL.
    if (host.isEmpty() || host.contains(QChar(0)))
        return false;
    const QByteArray name = host.toLatin1();
    // A literal dotted quad needs no resolver lookup.
    if (inet_pton(AF_INET, name.constData(), address) == 1)
        return true;

    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.constData(), nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    bool ok = false;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr
            && entry->ai_addrlen >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
            *address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
            ok = address->s_addr != htonl(INADDR_ANY);
            break;
        }
    }
    freeaddrinfo(found);
    return ok;
}

int UdpPrinterSocket::openConnected(const QString& host, int* fd)
{
    sockaddr_in destination;
    std::memset(&destination, 0, sizeof destination);
    destination.sin_family = AF_INET;
    destination.sin_port = htons(kPrinterPort);
    // The any-address is checked here as well, because inet_pton accepts a literal 0.0.0.0.
    if (!resolveIPv4(host, &destination.sin_addr) || destination.sin_addr.s_addr == htonl(INADDR_ANY))
        return BadAddress;

    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return SocketFailed;
    // Connecting a UDP socket sends nothing. It fixes the peer, so send needs no address and recv
    // only takes that peer's datagrams.
    if (::connect(s, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) != 0) {
        ::close(s);
        return SendFailed;
    }
    *fd = s;
    return Ok;
}

int UdpPrinterSocket::exchange(const QString& host, const QByteArray& request, QByteArray* reply,
                               int timeoutMs)
{
    reply->clear();
    int s = -1;
    const int opened = openConnected(host, &s);
    if (opened != Ok)
        return opened;

    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; a partial send counts as SendFailed.
    const ssize_t sent = ::send(s, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
    if (sent != request.size()) {
        ::close(s);
        return SendFailed;
    }

    timeval timeout;
    // For example, 2500 ms becomes 2 s and 500000 µs.
    timeout.tv_sec = timeoutMs / 1000;
    timeout.tv_usec = (timeoutMs % 1000) * 1000;
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        ::close(s);
        return TimeoutFailed;
    }

    QByteArray buffer(kReplyCapacity, '\0');
    ssize_t received = -1;
    // An interrupted recv is retried. When the time-out expires recv returns -1 with a different
    // errno, which ends the loop as NoReply.
    do {
        // MSG_TRUNC: the result is the datagram's real length, also when it did not fit.
        received = ::recv(s, buffer.data(), static_cast<size_t>(buffer.size()), MSG_TRUNC);
    } while (received < 0 && errno == EINTR);
    ::close(s);
    if (received < 0)
        return NoReply;
    if (received > kReplyCapacity) {
        // No printer sends more; what came is neither the whole answer nor a trustworthy part.
        VLOG("Reply of %d bytes is longer than the %d-byte receive buffer.", static_cast<int>(received),
             kReplyCapacity);
        return BadReply;
    }
    // received is at most kReplyCapacity here, so the truncation keeps exactly the datagram.
    buffer.truncate(static_cast<int>(received));
    *reply = buffer;
    return Ok;
}

int UdpPrinterSocket::send(const QString& host, const QByteArray& datagram)
{
    int s = -1;
    const int opened = openConnected(host, &s);
    if (opened != Ok)
        return opened;
    const ssize_t sent = ::send(s, datagram.constData(), static_cast<size_t>(datagram.size()), MSG_NOSIGNAL);
    ::close(s);
    // No time-out is set and nothing is read back.
    return sent == datagram.size() ? Ok : SendFailed;
}
