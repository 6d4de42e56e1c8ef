// A process of another user (nobody) that carries a chosen command name: a copy of
// sleep under that name, run as nobody. It stands for whatever another local user may
// start under the name of one of our programs. Stopped by its pid.
#pragma once

#include "RunProgram.h"

#include <QString>
#include <QTemporaryDir>

class ForeignNamedProcess
{
public:
    static constexpr unsigned int kNobody = 65534;

    explicit ForeignNamedProcess(const QString& commandName);
    ~ForeignNamedProcess();
    ForeignNamedProcess(const ForeignNamedProcess&) = delete;
    ForeignNamedProcess& operator=(const ForeignNamedProcess&) = delete;

    // Switching to another user needs root.
    static bool canStart();

    // Starts it and waits until the kernel shows it under the name and the user.
    bool start();
    void stop();
    qint64 pid() const { return m_process.isRunning() ? m_process.pid() : 0; }
    QString lastError() const { return m_lastError; }

private:
    QString m_name;
    QTemporaryDir m_dir;
    ProgramRunner m_process;
    QString m_lastError;
};
