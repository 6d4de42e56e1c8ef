// File logger shared by both programs. Logging is off until SetLogEnable(true), and
// writes only where the program's main said (SetLogLocation).
#pragma once

#include <QString>

#include <cstdarg>

// Directory and file-name prefix of a program's log files.
struct LogLocation
{
    QString directory;
    QString prefix;
    // The directory's parent (the installation root) must be a safe directory of this
    // user as well, not only the directory itself.
    bool parentChecked = false;
};

// Log files kept in a location: starting a file deletes the oldest beyond this count.
constexpr int kKeepLogFiles = 10;

void SetLogLocation(const LogLocation& location);

// On: starts the file "<prefix>_yyyyMMdd_hhmmss_0.log" in the location (nothing without
// one) and deletes older files of the prefix beyond the newest kKeepLogFiles. The directory
// is made private (0700) and its files 0600: they name queues, addresses and jobs. False,
// with logging left off and *unsafe saying why, when the directory is a link or another
// user owns or can write it.
bool SetLogEnable(bool bEnable, QString* unsafe = nullptr);

// Formats the message like printf (cut at 1023 bytes) and appends one line
// "[yyyy-MM-dd hh:mm:ss.zzz] (file@line function) message" to the current log file.
// The format is a local 8-bit string; a log file above 1 MiB rolls over to the next index
// (which counts against the files kept, too). The directory is checked before every write
// and the file is never opened through a link.
void WriteStringLog(const char* file, int line, const char* function, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
void WriteStringLogV(const char* file, int line, const char* function, const char* format, va_list args);

// Current log file path (empty while logging is off); for tests and diagnostics.
QString CurrentLogFileName();

#define VLOG(...) WriteStringLog(__FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)
