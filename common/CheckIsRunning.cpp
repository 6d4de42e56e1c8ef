/*
 * Finds other running copies of a program by scanning a /proc-like root. CountProcessesNamed reads
 * the comm file of each numeric entry and compares it, ignoring case, with the program name cut to
 * the kernel's 15 characters. CheckIsRunning applies this to /proc, where the caller is one of the
 * matches, so a count above 1 means a second copy.
 */
#include "CheckIsRunning.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {
constexpr int kCommandNameLength = 15;  // the kernel keeps 15 characters of a command name
}

int CountProcessesNamed(const QString& procRoot, const QString& programName)
{
    const QString wanted = programName.left(kCommandNameLength);
    if (wanted.isEmpty())
        return 0;

    int count = 0;
    const QDir proc(procRoot);
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile comm(proc.filePath(entry + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly))
            continue;  // the process ended meanwhile
        const QByteArray raw = comm.read(256);
        // Stops at the first NUL and trims the newline that comm ends with.
        const QString name = QString::fromLatin1(raw.left(raw.indexOf('\0') < 0 ? raw.size() : raw.indexOf('\0')))
                                 .trimmed();
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            ++count;
    }
    return count;
}

bool CheckIsRunning()
{
    return CountProcessesNamed(QStringLiteral("/proc"), QCoreApplication::applicationName()) > 1;
}
