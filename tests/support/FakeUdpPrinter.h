// A scripted network printer for one test: a UDP socket on <address>:9300 (loopback
// only) served by a thread of its own. For every datagram received, the script returns
// the datagrams to answer with; each answer may come from another loopback address,
// to play a stranger who answers in the printer's place.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

struct FakeReply
{
    QByteArray data;
    QString fromAddress;  // empty: from the printer's own socket
};

class FakeUdpPrinter
{
public:
    using Script = std::function<QList<FakeReply>(const QByteArray& request, int index)>;

    FakeUdpPrinter() = default;
    ~FakeUdpPrinter();
    FakeUdpPrinter(const FakeUdpPrinter&) = delete;
    FakeUdpPrinter& operator=(const FakeUdpPrinter&) = delete;

    // Binds address:port (address must be in 127.0.0.0/8) and starts answering.
    bool start(const QString& address, const Script& script, unsigned short port = 9300);
    void stop();

    int requestCount() const { return m_requests.load(); }
    QList<QByteArray> requests() const;

private:
    void run();

    int m_fd = -1;
    Script m_script;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_received;
};
