// A private CUPS scheduler for one test: the real cupsd with its own configuration,
// spool and logs, listening on a free port of 127.0.0.1 and on a domain socket.
// The server root is the directory given to the constructor (for example
// TestRoot::cupsDir(), so that the programs under test find its printers.conf and
// ppd/); everything else lives in a temporary directory of the server's own.
// The "socket" backend is the system's; the "usb" backend is a script that keeps a
// job printing while usbHoldFlag() exists.
#pragma once

#include "RunProgram.h"

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class CupsServer
{
public:
    explicit CupsServer(const QString& serverRoot);
    ~CupsServer();
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    // Operations that the scheduler refuses to everybody from the next start on (IPP names,
    // e.g. "Create-Printer-Subscriptions"), to play a site whose policy forbids them.
    void setRefusedOperations(const QStringList& operations) { m_refused = operations; }

    // The bus the scheduler's D-Bus notifier sends its signals to, from the next start on
    // (a SetEnv line in cups-files.conf); none: the scheduler's own default.
    void setSystemBus(const QString& address) { m_systemBus = address; }
    // Pids of the scheduler's running child processes whose command line contains part
    // (e.g. "notifier/dbus").
    QList<qint64> childPids(const QByteArray& part) const;

    // Writes the configuration, starts cupsd and waits until it answers.
    bool start(int deadlineMs = 15000);
    // Stops cupsd by its pid and waits until it is gone.
    void stop();
    bool isRunning() const;
    qint64 pid() const;
    QString lastError() const { return m_lastError; }

    int port() const { return m_port; }
    QString serverRoot() const { return m_serverRoot; }
    QString socketPath() const;
    QString printersConf() const;
    QString ppdPath(const QString& queue) const;
    // The scheduler's own log, for diagnosing a failed test.
    QByteArray errorLog() const;

    // Adds an enabled, accepting queue with a minimal PPD of the given model name.
    bool addQueue(const QString& name, const QString& deviceUri, const QString& modelName);
    bool removeQueue(const QString& name);
    // Submits data as a raw job; returns the job id, or -1. With a user name the job is
    // submitted as that user (through runuser, over TCP: the user cannot reach the
    // scheduler's socket in the test's private directory).
    int submitJob(const QString& queue, const QByteArray& data,
                  const QString& title = QStringLiteral("test job"), const QString& user = QString());

    // The test process's environment with CUPS_SERVER naming this scheduler.
    QProcessEnvironment clientEnvironment() const;
    // Sets CUPS_SERVER in the test process itself, so that every program it starts
    // talks to this scheduler; the previous value comes back in the destructor.
    void applyToProcessEnvironment();
    // Runs a CUPS client program (lpstat, lp, cancel, lpadmin) against this scheduler
    // in the C locale.
    ProgramResult runClient(const QString& program, const QStringList& args, int timeoutMs = 15000) const;

    // While this file exists, jobs on usb:// queues stay printing.
    QString usbHoldFlag() const;
    void setUsbHold(bool hold) const;

    // A minimal PPD that runs no filter for plain text and raw jobs (the template
    // scripts/lib/queue-template.ppd, shared with the shell helper); empty when the
    // template cannot be read.
    static QByteArray ppdText(const QString& modelName);
    static bool writePpd(const QString& path, const QString& modelName);

private:
    bool writeConfiguration();
    bool startOnce(int deadlineMs);

    QString m_serverRoot;
    QTemporaryDir m_dir;
    ProgramRunner m_cupsd{QStringLiteral("cupsd")};
    int m_port = 0;
    int m_ppdCounter = 0;
    QStringList m_refused;
    QString m_systemBus;
    QString m_lastError;
    bool m_appliedEnvironment = false;
    bool m_hadCupsServer = false;
    QByteArray m_oldCupsServer;
};
