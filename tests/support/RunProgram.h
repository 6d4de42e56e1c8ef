// Runs a program with an argument list (never through a shell) and collects its output.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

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

// Stops a started process by its pid: SIGTERM, up to graceMs to finish, then SIGKILL.
void stopProcess(QProcess& process, int graceMs = 5000);
