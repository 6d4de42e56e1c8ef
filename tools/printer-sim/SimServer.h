// The simulator process: parses the command line, binds every printer, writes the
// ready marker and serves all sockets from one poll loop until SIGTERM or SIGINT.
#pragma once

#include "SimPrinter.h"

#include <QStringList>
#include <memory>
#include <vector>

class SimServer
{
public:
    SimServer();
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Reads --control-dir, --printer ADDR=FAMILY (repeatable), --print-port and --query-log.
    bool parseArguments(const QStringList& arguments, QString* error);
    // Binds all sockets; writes DIR/ready on success.
    bool start(QString* error);
    // Serves until a termination signal arrives; removes DIR/ready.
    int run();

    QString readyPath() const;

private:
    struct PrintConnection {
        int fd;
        qint64 releaseAtMs;     // when holding ends and draining starts
        qint64 closeAtMs;       // drain deadline once draining
        bool draining;
    };

    void releaseDueConnections(qint64 nowMs);
    void drain(PrintConnection& c, qint64 nowMs);
    int pollTimeout(qint64 nowMs) const;

    QString m_controlDir;
    quint16 m_printPort = 0;
    int m_queryLogFd = -1;
    std::vector<std::unique_ptr<SimPrinter>> m_printers;
    std::vector<PrintConnection> m_connections;
};
