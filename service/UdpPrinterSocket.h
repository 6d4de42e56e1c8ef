// One UDP exchange with a network printer's port 9300 (IPv4). The socket is connected to
// the printer's address, so datagrams from any other address or port are never read.
#pragma once

#include <QByteArray>
#include <QString>

#include <netinet/in.h>

class UdpPrinterSocket
{
public:
    static constexpr unsigned short kPrinterPort = 9300;
    static constexpr int kReplyCapacity = 2048;
    static constexpr int kReceiveTimeoutMs = 2000;

    // Result codes shared by both operations.
    enum Code
    {
        Ok = 0,
        BadAddress = -1,     // empty, or neither an IPv4 address nor a resolvable host name
        SocketFailed = -2,
        SendFailed = -3,     // not the whole datagram went out
        TimeoutFailed = -4,  // the receive time-out could not be set
        NoReply = -5,        // nothing arrived within the time-out
        BadReply = -5        // the datagram was longer than kReplyCapacity
    };

    // IPv4 address of host: a dotted quad as is, otherwise the first IPv4 address that
    // the resolver gives for the name. False when there is none.
    static bool resolveIPv4(const QString& host, in_addr* address);

    // Sends request and waits up to timeoutMs for one datagram of at most
    // kReplyCapacity bytes, stored in reply; a longer one is refused (BadReply).
    static int exchange(const QString& host, const QByteArray& request, QByteArray* reply,
                        int timeoutMs = kReceiveTimeoutMs);

    // Sends one datagram without waiting for an answer.
    static int send(const QString& host, const QByteArray& datagram);

private:
    // Creates a datagram socket connected to host:9300; the code on failure.
    static int openConnected(const QString& host, int* fd);
};
