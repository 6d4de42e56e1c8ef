// One simulated network printer: its UDP status socket on ADDR:9300, its optional
// TCP print socket, and its records in the control directory (ADDR.stats,
// ADDR.cancel.log) and in the optional query log shared by all printers. The control
// file ADDR.conf is read for every request.
#pragma once

#include "SimPrinterConfig.h"

#include <QString>
#include <netinet/in.h>

class SimPrinter
{
public:
    static constexpr quint16 kStatusPort = 9300;

    SimPrinter(const QString& address, const in_addr& addr, SimFamily family, const QString& controlDir);
    ~SimPrinter();
    SimPrinter(const SimPrinter&) = delete;
    SimPrinter& operator=(const SimPrinter&) = delete;

    // Binds the status socket and, when printPort is non-zero, the print socket.
    bool bind(quint16 printPort, QString* error);

    const QString& address() const { return m_address; }
    int udpFd() const { return m_udpFd; }
    int listenFd() const { return m_listenFd; }

    // Reads and answers every datagram waiting on the status socket.
    void serveDatagrams();
    // Accepts one print connection; returns its descriptor (or -1) and how long to hold it.
    int acceptPrintConnection(int* holdSeconds);

    QString confPath() const;
    QString statsPath() const;
    QString cancelLogPath() const;
    void writeStats() const;
    // Appends "<CLOCK_MONOTONIC ns> <address>" for every status request to this open
    // file (-1: none), so that a caller can measure the intervals between queries.
    void setQueryLog(int fd) { m_queryLogFd = fd; }

private:
    void handleDatagram(const QByteArray& datagram, const sockaddr_in& from);
    void recordCancel(const QByteArray& datagram);
    void logQuery() const;

    QString m_address;
    in_addr m_addr;
    SimFamily m_family;
    QString m_controlDir;
    int m_udpFd = -1;
    int m_listenFd = -1;
    int m_queryLogFd = -1;
    quint64 m_requests = 0;
    quint64 m_cancels = 0;
    quint64 m_ignored = 0;
};
