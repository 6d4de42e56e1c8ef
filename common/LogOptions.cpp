/*
 * Decides whether the detailed file log is on and where each program's log files go.
 */
#include "LogOptions.h"

#include "VarnikPaths.h"

#include <QDir>

namespace LogOptions {

bool FileLogRequested(const QStringList& arguments)
{
    // VARNIK_LOG counts only when its value is exactly "1".
    if (qgetenv("VARNIK_LOG") == "1")
        return true;
    // The search starts at index 1, so a hit is always above 0 and a miss is -1.
    return arguments.indexOf(QStringLiteral("--log"), 1) > 0;
}

LogLocation ServiceLocation()
{
    return {VarnikPaths::LogDir(), QStringLiteral("log_srv"), true};
}

LogLocation ToolLocation()
{
    // The XDG base directory rules ignore a relative path.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return {QDir(base).filePath(QStringLiteral("varnik-printer-r260")), QStringLiteral("log_tool")};
}

}  // namespace LogOptions
