// A scheduler of the test that never finishes an answer: it listens on 127.0.0.1 (a
// port the kernel picks), takes every connection, and sends each one byte of an endless
// HTTP answer every interval. A client that resets its time-out on every byte would wait
// for ever. Runs on a thread of its own, stopped by the destructor.
#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

class TricklingScheduler
{
public:
    explicit TricklingScheduler(int intervalMs = 50);
    ~TricklingScheduler();
    TricklingScheduler(const TricklingScheduler&) = delete;
    TricklingScheduler& operator=(const TricklingScheduler&) = delete;

    bool isListening() const { return m_port > 0; }
    // "127.0.0.1:<port>", for CUPS_SERVER.
    QByteArray server() const;

    // Per connection: how long the client held it, from accept to its close (in ms;
    // -1 while still open), and the bytes it was sent.
    struct Connection
    {
        qint64 heldMs = -1;
        qint64 bytesSent = 0;
    };
    QList<Connection> connections() const;

private:
    void run();

    int m_listen = -1;
    int m_port = 0;
    int m_intervalMs;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QList<Connection> m_connections;
};
