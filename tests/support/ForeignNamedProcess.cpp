/*
 * Starts a renamed copy of sleep as the user nobody and waits until /proc shows it with the chosen
 * name and uid. start() copies the binary into a temporary directory, opens the permissions so
 * that nobody can reach and run it, launches it through ProgramRunner and polls /proc. stop() and
 * the destructor kill it.
 */
#include "ForeignNamedProcess.h"

#include "WaitFor.h"

#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

namespace {

QByteArray ProcFile(qint64 pid, const char* name)
{
    // Empty when the file cannot be opened, for example after the process has exited.
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

ForeignNamedProcess::ForeignNamedProcess(const QString& commandName)
    : m_name(commandName)
{
}

ForeignNamedProcess::~ForeignNamedProcess()
{
    stop();
}

bool ForeignNamedProcess::canStart()
{
    // Only an effective uid of 0 may start a process as another user.
    return ::geteuid() == 0;
}

bool ForeignNamedProcess::start()
{
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    if (!canStart() || !m_dir.isValid() || sleep.isEmpty()) {
        m_lastError = QStringLiteral("needs root, a temporary directory and sleep");
        return false;
    }
    // nobody must be able to enter the directory and run the copy.
    const QString program = m_dir.filePath(m_name);
    // Owner read, write and execute; group and others read and execute (0755), applied to both the
    // directory and the copy.
    const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                          | QFileDevice::ReadOther | QFileDevice::ExeOther;
    if (!QFile::setPermissions(m_dir.path(), open) || !QFile::copy(sleep, program)
        || !QFile::setPermissions(program, open)) {
        m_lastError = QStringLiteral("cannot place %1").arg(program);
        return false;
    }
    m_process.setProgram(program);
    m_process.setUser(kNobody, kNobody);
    // With 300 seconds sleep outlives any test wait.
    if (!m_process.start({QStringLiteral("300")})) {
        m_lastError = m_process.errorString();
        return false;
    }
    const qint64 id = pid();
    // The Uid line lists the real, effective, saved and filesystem uids separated by tabs; the tab
    // before and after 65534 makes this match the first field exactly.
    const QByteArray uidLine = "Uid:\t" + QByteArray::number(kNobody) + '\t';
    const bool ready = waitFor(
        [&] {
            // The kernel truncates comm to 15 characters, so a longer name is compared by its
            // first 15.
            return ProcFile(id, "comm").trimmed() == m_name.left(15).toUtf8()
                   && ProcFile(id, "status").contains(uidLine);
        },
        5000);
    if (!ready)
        m_lastError = QStringLiteral("%1 did not come up as nobody").arg(m_name);
    return ready;
}

void ForeignNamedProcess::stop()
{
    m_process.kill();
}
