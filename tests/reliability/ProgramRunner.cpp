/*
 * Runs one program from the build's bin directory as a child process and ends it by its pid.
 * start() refuses when a child is already running or the file is not executable, and it clears the
 * signal flag for the new run. stop() and kill() both go through signalAndWait(), which records
 * that the test sent a signal, so crashed() counts only ends the test did not cause.
 */
#include "ProgramRunner.h"

#include <QFileInfo>

#include <csignal>
#include <sys/types.h>

ProgramRunner::ProgramRunner(const QString& program)
    : m_path(QStringLiteral(VARNIK_BIN_DIR "/") + program)
{
    // With the channels merged, readOutput() returns standard error together with standard output.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ProgramRunner::~ProgramRunner()
{
    // The destructor gives the child 2 s after SIGTERM before it sends SIGKILL.
    stop(2000);
}

bool ProgramRunner::start(const QStringList& arguments)
{
    if (isRunning() || !QFileInfo(m_path).isExecutable())
        return false;
    m_sentSignal = false;
    m_process.setProcessEnvironment(m_env);
    if (!m_workDir.isEmpty())
        m_process.setWorkingDirectory(m_workDir);
    m_process.start(m_path, arguments);
    if (!m_process.waitForStarted(5000))
        return false;
    // The pid is kept because signals go through ::kill, not through QProcess.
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
    // A child that is no longer running counts as gone, even when the wait itself reports false.
    return m_process.waitForFinished(waitMs) || !isRunning();
}

bool ProgramRunner::stop(int graceMs)
{
    if (signalAndWait(SIGTERM, graceMs))
        return true;
    return signalAndWait(SIGKILL, 5000);
}

bool ProgramRunner::kill()
{
    return signalAndWait(SIGKILL, 5000);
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
