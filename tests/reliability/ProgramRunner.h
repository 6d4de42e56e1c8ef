// One run of a program of this system (printer-service, printer-tool) as a child of
// the test, in an environment the test chooses. The child is stopped by its pid:
// SIGTERM, and SIGKILL when it has not ended within the grace time. The destructor
// stops it too.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class ProgramRunner
{
public:
    explicit ProgramRunner(const QString& program);  // file name below the build's bin/
    ~ProgramRunner();

    void setEnvironment(const QProcessEnvironment& env) { m_env = env; }
    void setWorkingDirectory(const QString& dir) { m_workDir = dir; }

    bool start(const QStringList& arguments = QStringList());
    bool isRunning() const;
    qint64 pid() const { return m_pid; }

    // SIGTERM, then SIGKILL after graceMs; returns whether the child is gone.
    bool stop(int graceMs = 3000);
    // SIGKILL at once, as a crash or an impatient user would end it.
    bool kill();

    // How the last run ended (valid after stop()/kill() or when it ended by itself).
    bool crashed() const;
    int exitCode() const { return m_process.exitCode(); }
    QByteArray readOutput();  // standard output and error so far

    QString programPath() const { return m_path; }

private:
    bool signalAndWait(int signal, int waitMs);

    QString m_path;
    QString m_workDir;
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
    QProcess m_process;
    qint64 m_pid = 0;
    bool m_sentSignal = false;
};
