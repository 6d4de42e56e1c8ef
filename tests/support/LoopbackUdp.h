// Datagrams to loopback addresses for tests: refuses every address outside 127.0.0.0/8.
#pragma once

#include <QByteArray>
#include <QString>

class LoopbackUdp
{
public:
    static bool isLoopback(const QString& address);
    // Sends one datagram; false when the address is not loopback or sending failed.
    static bool send(const QString& address, quint16 port, const QByteArray& datagram);
    // Sends one datagram and waits up to timeoutMs for one reply (at most 65536 bytes).
    // *received tells whether a reply came (an empty reply is possible).
    static QByteArray exchange(const QString& address, quint16 port, const QByteArray& datagram,
                               int timeoutMs, bool* received = nullptr);
};
