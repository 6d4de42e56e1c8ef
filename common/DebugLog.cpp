/*
 * Appends formatted lines to a per-run log file, with one mutex held by every call that reads or
 * changes the logger's state. SetLogLocation stores the directory and prefix. SetLogEnable checks
 * the directory, prunes old files and fixes a base name that carries the start time stamp. Each
 * WriteStringLogV then reopens the directory, rolls over to the next index once the file passes 1
 * MiB, and writes the line through FileSafety::OwnDirectory.
 */
#include "DebugLog.h"

#include "FileSafety.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Appended to s_strLogNameTmp; reset to 0 on each enable and raised on each rollover.
int s_iLogIndex = 0;
std::atomic<bool> s_bEnable{false};
std::mutex s_mutexLog;
// Path up to the time stamp and its trailing underscore; the index and ".log" are added to it.
QString s_strLogNameTmp;
QString s_strLogName;
LogLocation s_location;

constexpr qint64 kRollOverSize = 1048576;
constexpr mode_t kLogDirMode = 0700;
constexpr mode_t kLogFileMode = 0600;

FileSafety::OwnDirectory OpenLogDirectory(const LogLocation& location)
{
    using FileSafety::OwnDirectory;
    // Without parentChecked only the directory itself is opened and created if missing; with it,
    // the parent is opened first with 0755 and the log directory is opened as its subdirectory.
    if (!location.parentChecked)
        return OwnDirectory::open(location.directory, kLogDirMode, OwnDirectory::Missing::Create, true);
    const QFileInfo info(QDir::cleanPath(location.directory));
    return OwnDirectory::open(info.absolutePath(), 0755).sub(info.fileName(), kLogDirMode,
                                                                 OwnDirectory::Missing::Create, true);
}
constexpr int kMessageBufferSize = 1024;

// Deletes the oldest log files of the location so that `keep` remain. Only names the
// logger itself makes are considered; their time stamp and index give the order, which
// does not depend on file times that a copy or a clock change can alter.
void PruneLogFiles(const LogLocation& location, int keep)
{
    const QRegularExpression pattern(QStringLiteral("^") + QRegularExpression::escape(location.prefix)
                                     + QStringLiteral("_(\\d{8}_\\d{6})_(\\d{1,9})\\.log$"));
    struct Found
    {
        QString stamp;
        int index;
        QString path;
    };
    QList<Found> files;
    QDir dir(location.directory);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch match = pattern.match(info.fileName());
        if (match.hasMatch())
            files.append({match.captured(1), match.captured(2).toInt(), info.absoluteFilePath()});
    }
    if (files.size() <= keep)
        return;
    // Newest first: the yyyyMMdd_hhmmss stamps sort as text in time order, and the index breaks
    // ties as a number, so _10 comes before _9; keeping 9 of 12 files removes the three oldest.
    std::sort(files.begin(), files.end(), [](const Found& a, const Found& b) {
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.index > b.index;
    });
    for (int i = std::max(keep, 0); i < files.size(); ++i)
        QFile::remove(files.at(i).path);
}

}  // namespace

void SetLogLocation(const LogLocation& location)
{
    std::lock_guard<std::mutex> locker(s_mutexLog);
    s_location = location;
}

bool SetLogEnable(bool bEnable, QString* unsafe)
{
    std::lock_guard<std::mutex> locker(s_mutexLog);
    s_bEnable = bEnable;
    s_strLogName.clear();
    // Enabling without a directory or prefix leaves s_bEnable true but the name empty, so every
    // write returns early.
    if (!bEnable || s_location.directory.isEmpty() || s_location.prefix.isEmpty())
        return true;
    s_iLogIndex = 0;
    const FileSafety::OwnDirectory dir = OpenLogDirectory(s_location);
    if (dir.verdict() == FileSafety::Verdict::Unsafe) {
        s_bEnable = false;
        if (unsafe)
            *unsafe = dir.error();
        return false;
    }
    // One fewer than kKeepLogFiles is kept, so that the file started here brings the count to the
    // limit.
    PruneLogFiles(s_location, kKeepLogFiles - 1);
    s_strLogNameTmp = QDir(s_location.directory).filePath(
        s_location.prefix + QDateTime::currentDateTime().toString(QStringLiteral("_yyyyMMdd_hhmmss_")));
    s_strLogName = s_strLogNameTmp + QString::number(s_iLogIndex) + QStringLiteral(".log");
    return true;
}

QString CurrentLogFileName()
{
    std::lock_guard<std::mutex> locker(s_mutexLog);
    return s_strLogName;
}

void WriteStringLogV(const char* file, int line, const char* function, const char* format, va_list args)
{
    // Unlocked early exit; the name is checked again under the mutex because SetLogEnable may
    // clear it.
    if (!s_bEnable || format == nullptr)
        return;
    std::lock_guard<std::mutex> locker(s_mutexLog);
    if (s_strLogName.isEmpty())
        return;

    char buffer[kMessageBufferSize] = {};
    std::vsnprintf(buffer, sizeof buffer, format, args);

    QString text = QDateTime::currentDateTime().toString(QStringLiteral("[yyyy-MM-dd hh:mm:ss.zzz] ("));
    text += QString::fromUtf8(file ? file : "");
    text += QLatin1Char('@') + QString::number(line) + QLatin1Char(' ');
    text += QString::fromUtf8(function ? function : "");
    text += QStringLiteral(") ");
    text += QString::fromLocal8Bit(buffer);
    text += QLatin1Char('\n');

    // The directory is reopened for each line, so its checks run again on every write.
    const FileSafety::OwnDirectory dir = OpenLogDirectory(s_location);
    QString error;
    int fd = dir.openForAppend(QFileInfo(s_strLogName).fileName(), kLogFileMode, &error);
    struct stat st;
    // The size is checked before writing, so a file passes 1 MiB by at most one line: at 1048577
    // bytes the line goes to the next index instead.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > kRollOverSize) {
        ::close(fd);
        ++s_iLogIndex;
        s_strLogName = s_strLogNameTmp + QString::number(s_iLogIndex) + QStringLiteral(".log");
        PruneLogFiles(s_location, kKeepLogFiles - 1);
        fd = dir.openForAppend(QFileInfo(s_strLogName).fileName(), kLogFileMode, &error);
    }
    if (fd < 0)
        return;
    const QByteArray bytes = text.toLocal8Bit();
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        // A write interrupted by a signal is retried; any other error or a zero-byte write drops
        // the rest of the line.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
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
