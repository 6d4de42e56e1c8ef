// Running programs from tests, never through a shell: runProgram() for a command that
// ends by itself (its output collected), ProgramRunner for a program that runs beside
// the test until the test stops it by its pid.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

struct ProgramResult
{
    bool started = false;
    bool finished = false;   // false: still running at the deadline and killed
    int exitCode = -1;       // -1 when it crashed or did not finish
    QByteArray out;
    QByteArray err;

    bool ok() const { return finished && exitCode == 0; }
};

// Runs program with args; an empty env means the test process's own environment.
// The process is killed when it has not finished after timeoutMs.
ProgramResult runProgram(const QString& program, const QStringList& args, int timeoutMs = 15000,
                         const QProcessEnvironment& env = QProcessEnvironment(),
                         const QByteArray& input = QByteArray());

// Path of a program of this build (printer-service, printer-tool, printer-sim, ...).
QString builtProgram(const QString& name);

// One run of a program as a child of the test, in an environment the test chooses.
// The child is stopped by its pid: SIGTERM, and SIGKILL when it has not ended within
// the grace time. The destructor stops it too.
class ProgramRunner
{
public:
    // program: a path, or a name looked up in PATH.
    explicit ProgramRunner(const QString& program = QString());
    ~ProgramRunner();
    ProgramRunner(const ProgramRunner&) = delete;
    ProgramRunner& operator=(const ProgramRunner&) = delete;

    void setProgram(const QString& program) { m_path = program; }
    // Without one the child gets the test process's environment as it is at start().
    void setEnvironment(const QProcessEnvironment& env) { m_env = env; }
    void setWorkingDirectory(const QString& dir) { m_workDir = dir; }
    // Standard output and error merged and kept (the default), passed to the test's
    // own, or kept apart.
    void setChannelMode(QProcess::ProcessChannelMode mode) { m_process.setProcessChannelMode(mode); }
    // Sends standard output (merged: both) to a file, standard error to another one
    // (QProcess::nullDevice() to drop it).
    void setOutputFile(const QString& path) { m_process.setStandardOutputFile(path); }
    void setErrorFile(const QString& path) { m_process.setStandardErrorFile(path); }
    // Runs the program as another user (needs root): the ids change between fork and exec.
    void setUser(uid_t uid, gid_t gid) { m_process.setUser(uid, gid); }

    bool start(const QStringList& arguments = QStringList(), int startMs = 5000);
    bool isRunning() const;
    qint64 pid() const { return m_pid; }
    QString errorString() const { return m_process.errorString(); }

    // SIGTERM, then SIGKILL after graceMs; returns whether the child is gone.
    bool stop(int graceMs = 3000);
    // SIGKILL at once, as a crash or an impatient user would end it.
    bool kill();
    // Waits up to ms for the child to end by itself; false when it did not, or when it
    // was never started.
    bool waitForFinished(int ms);

    // How the last run ended (valid after stop()/kill() or when it ended by itself).
    bool crashed() const;
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    QByteArray readOutput();  // standard output (merged: and error) so far

    QString programPath() const { return m_path; }
    // The child's process object, for reading its output as it comes.
    QProcess& process() { return m_process; }
    const QProcess& process() const { return m_process; }

private:
    class Process : public QProcess
    {
    public:
        void setUser(uid_t uid, gid_t gid)
        {
            m_switchUser = true;
            m_uid = uid;
            m_gid = gid;
        }

    protected:
        void setupChildProcess() override;

    private:
        bool m_switchUser = false;
        uid_t m_uid = 0;
        gid_t m_gid = 0;
    };

    bool signalAndWait(int signal, int waitMs);

    QString m_path;
    QString m_workDir;
    QProcessEnvironment m_env;
    Process m_process;
    qint64 m_pid = 0;
    bool m_sentSignal = false;
};
