#include "RunProgram.h"

#include <csignal>
#include <sys/types.h>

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
    process.closeWriteChannel();
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(2000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        result.exitCode = process.exitCode();
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

void stopProcess(QProcess& process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    const qint64 id = process.processId();
    if (id > 0)
        ::kill(static_cast<pid_t>(id), SIGTERM);
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(2000);
    }
}
