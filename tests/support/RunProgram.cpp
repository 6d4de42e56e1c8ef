/*
 * Starts child programs for tests through QProcess with argument lists. runProgram runs a program
 * to its end, collects its output and kills it at the timeout. ProgramRunner keeps a child running
 * beside the test and records its pid once started. It stops the child by sending signals to that
 * pid, first SIGTERM and then SIGKILL. m_sentSignal records that the test sent a signal, which
 * lets crashed() tell a test's own stop from a real crash.
 */
#include "RunProgram.h"

#include <QFileInfo>

#include <csignal>
#include <grp.h>
#include <unistd.h>

ProgramResult runProgram(const QString& program, const QStringList& args, int timeoutMs,
                         const QProcessEnvironment& env, const QByteArray& input)
{
    ProgramResult result;
    QProcess process;
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    process.start(program, args);
    result.started = process.waitForStarted(5000);
    if (!result.started)
        return result;
    if (!input.isEmpty())
        process.write(input);
    // Standard input is closed even when there is no input, so a program that reads it gets end of
    // file instead of blocking until the timeout.
    process.closeWriteChannel();
    result.finished = process.waitForFinished(timeoutMs);
    // exitCode stays -1 after a kill or a crash; only a normal exit records the program's code.
    if (!result.finished) {
        process.kill();
        process.waitForFinished(2000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        result.exitCode = process.exitCode();
    }
    // Output is read only after the end or the kill, so it holds everything the program wrote up
    // to then.
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QString builtProgram(const QString& name)
{
    return QStringLiteral(VARNIK_BIN_DIR "/") + name;
}

void ProgramRunner::Process::setupChildProcess()
{
    // Only system calls here: the child of a threaded parent between fork and exec.
    if (m_switchUser && (::setgroups(1, &m_gid) != 0 || ::setgid(m_gid) != 0 || ::setuid(m_uid) != 0))
        ::_exit(126);
}

ProgramRunner::ProgramRunner(const QString& program)
    : m_path(program)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ProgramRunner::~ProgramRunner()
{
    stop(2000);
}

bool ProgramRunner::start(const QStringList& arguments, int startMs)
{
    // A start while a child still runs is refused, so one runner never holds two children.
    if (isRunning() || m_path.isEmpty())
        return false;
    // A path must name an executable; a bare name is for PATH to find.
    if (m_path.contains(QLatin1Char('/')) && !QFileInfo(m_path).isExecutable())
        return false;
    // Reset for each run, so crashed() and pid() do not carry over values from a previous child.
    m_sentSignal = false;
    m_pid = 0;
    m_process.setProcessEnvironment(m_env.isEmpty() ? QProcessEnvironment::systemEnvironment() : m_env);
    if (!m_workDir.isEmpty())
        m_process.setWorkingDirectory(m_workDir);
    m_process.start(m_path, arguments);
    if (!m_process.waitForStarted(startMs))
        return false;
    m_pid = m_process.processId();
    return true;
}

bool ProgramRunner::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

bool ProgramRunner::signalAndWait(int signal, int waitMs)
{
    if (!isRunning())
        return true;
    if (m_pid > 0) {
        ::kill(static_cast<pid_t>(m_pid), signal);
        m_sentSignal = true;
    }
    // The state check also counts a child that ended before the wait as gone.
    return m_process.waitForFinished(waitMs) || !isRunning();
}

bool ProgramRunner::stop(int graceMs)
{
    if (signalAndWait(SIGTERM, graceMs))
        return true;
    // SIGKILL cannot be caught, so the 5 seconds only cover the time to reap the child.
    return signalAndWait(SIGKILL, 5000);
}

bool ProgramRunner::kill()
{
    return signalAndWait(SIGKILL, 5000);
}

bool ProgramRunner::waitForFinished(int ms)
{
    return m_process.waitForFinished(ms);
}

bool ProgramRunner::crashed() const
{
    // A signal sent by the test is not a crash; any other abnormal end is.
    return m_process.exitStatus() == QProcess::CrashExit && !m_sentSignal;
}

QByteArray ProgramRunner::readOutput()
{
    return m_process.readAll();
}
