// Runs the printer-sim program for a test: simulated network printers on loopback
// addresses, controlled through files in a control directory. Stopped by pid in stop()
// and in the destructor.
#pragma once

#include "RunProgram.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

struct SimPrinterSpec
{
    QString address;  // in 127.0.0.0/8
    QString family;   // "std" or "kz"
};

class PrinterSimulator
{
public:
    PrinterSimulator() = default;
    ~PrinterSimulator();
    PrinterSimulator(const PrinterSimulator&) = delete;
    PrinterSimulator& operator=(const PrinterSimulator&) = delete;

    static QString program();

    // Starts the simulator and waits up to deadlineMs for it to report all sockets bound.
    // printPort 0: no print sockets. On failure lastError() says why.
    bool start(const QString& controlDir, const QList<SimPrinterSpec>& printers, int printPort = 0,
               int deadlineMs = 10000);
    void stop();
    bool isRunning() const;
    qint64 pid() const;
    QString lastError() const { return m_lastError; }
    QString controlDir() const { return m_controlDir; }

    // Replaces the printer's control file with the given key=value pairs (an empty
    // map restores the defaults). Written atomically; read by the next request.
    bool setState(const QString& address, const QMap<QString, QString>& values) const;

    int requestCount(const QString& address) const;
    int cancelCount(const QString& address) const;
    // Datagrams that were neither a status request of the printer's family nor a cancel.
    int ignoredCount(const QString& address) const;
    // The cancel datagrams received, one lowercase hex string each.
    QStringList cancelLines(const QString& address) const;

private:
    int statsValue(const QString& address, const QString& key) const;

    ProgramRunner m_process{program()};
    QString m_controlDir;
    QString m_lastError;
};
