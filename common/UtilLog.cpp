/*
 * Appends formatted lines to a per-program file log. SetLogEnable picks the directory and a
 * timestamped base name. Each write rolls to the next numbered file once the current one passes 1
 * MiB, all under one mutex.
 */
#include "UtilLog.h"

#include "ProgramKind.h"
#include "VarnikPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <mutex>
#include <cstdio>

namespace {

int s_iLogIndex = 0;
std::atomic<bool> s_bEnable{false};
std::mutex s_mutexLog;
// s_strLogNameTmp is the name without index and extension; s_strLogName adds "<index>.log" to it.
QString s_strLogNameTmp;
QString s_strLogName;

constexpr qint64 kRollOverSize = 1048576;
constexpr int kMessageBufferSize = 1024;

QString LogDirectory()
{
    return CurrentProgramKind() == ProgramKind::Tool ? VarnikPaths::ToolDir() : VarnikPaths::LogDir();
}

QString LogPrefix()
{
    return CurrentProgramKind() == ProgramKind::Tool ? QStringLiteral("log_tool") : QStringLiteral("log_srv");
}

}  // namespace

void SetLogEnable(bool bEnable)
{
    std::lock_guard<std::mutex> locker(s_mutexLog);
    s_bEnable = bEnable;
    if (bEnable) {
        s_iLogIndex = 0;
        s_strLogNameTmp = LogDirectory();
        QDir().mkpath(s_strLogNameTmp);
        s_strLogNameTmp += QLatin1Char('/') + LogPrefix()
                           + QDateTime::currentDateTime().toString(QStringLiteral("_yyyyMMdd_hhmmss_"));
        // This gives for example <dir>/log_srv_<date>_<time>_0.log. A later enable restarts at
        // index 0 with a new timestamp.
        s_strLogName = s_strLogNameTmp + QString::number(s_iLogIndex) + QStringLiteral(".log");
    } else {
        // An empty name makes every later write return early.
        s_strLogName.clear();
    }
}

QString CurrentLogFileName()
{
    std::lock_guard<std::mutex> locker(s_mutexLog);
    return s_strLogName;
}

void WriteStringLogV(const char* file, int line, const char* function, const char* format, va_list args)
{
    // The flag is read without the lock; the name check after locking covers a disable that
    // happens in between.
    if (!s_bEnable || format == nullptr)
        return;
    std::lock_guard<std::mutex> locker(s_mutexLog);
    if (s_strLogName.isEmpty())
        return;

    char buffer[kMessageBufferSize] = {};
    // Longer messages are cut to 1023 bytes plus the terminator.
    std::vsnprintf(buffer, sizeof buffer, format, args);

    QString text = QDateTime::currentDateTime().toString(QStringLiteral("[yyyy-MM-dd hh:mm:ss.zzz] ("));
    text += QString::fromUtf8(file ? file : "");
    text += QLatin1Char('@') + QString::number(line) + QLatin1Char(' ');
    text += QString::fromUtf8(function ? function : "");
    text += QStringLiteral(") ");
    text += QString::fromLocal8Bit(buffer);
    text += QLatin1Char('\n');

    // The size is checked before writing, so a file may end up one line over 1048576 bytes before
    // the next write moves to index+1.
    if (QFileInfo(s_strLogName).size() > kRollOverSize) {
        ++s_iLogIndex;
        s_strLogName = s_strLogNameTmp + QString::number(s_iLogIndex) + QStringLiteral(".log");
    }

    QFile out(s_strLogName);
    if (!out.open(QIODevice::Append | QIODevice::Text))
        return;
    out.write(text.toLocal8Bit());
    out.close();
}

void WriteStringLog(const char* file, int line, const char* function, const char* format, ...)
{
    if (!s_bEnable)
        return;
    va_list args;
    va_start(args, format);
    WriteStringLogV(file, line, function, format, args);
    va_end(args);
}
