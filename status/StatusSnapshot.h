// What printer-status knows at one moment: the printers of the list file, each with the
// state its status file decodes to (the tool's decoder and family rule), and the age of
// the service's heartbeat. Only reads files; never blocks on one that is not a regular
// file, and takes at most a bounded number of bytes from each.
#pragma once

#include "PrinterRecords.h"

#include <QDateTime>
#include <QList>
#include <QString>

struct PrinterReport
{
    enum class File
    {
        Decoded,      // the status file decoded
        Missing,      // no status file: the service has no reply of the printer (off-line)
        Undecodable   // a status file that cannot be read or decoded
    };

    stPrinterInfo info;
    bool queuePaused = false;  // the scheduler holds the printer's queue stopped
    File file = File::Missing;
    QDateTime fileTime;        // when the service last wrote the status file (its last new reply)
    stPrinterState state;  // the decoded state; off-line unless the file decoded
    // The reply carried serial number, firmware and counters (the standard layout; a KZ
    // reply carries only the toner level and the cartridge serial).
    bool detailsReported = false;
};

struct HeartbeatReport
{
    enum class File
    {
        Read,
        Missing,
        Unreadable
    };

    File file = File::Missing;
    QDateTime time;
    qint64 ageMs = 0;  // now - time; negative when the time lies ahead of now
};

struct StatusSnapshot
{
    enum class List
    {
        Read,
        Missing,
        Unreadable
    };

    List list = List::Missing;
    QString listProblem;  // why the list file could not be used
    QList<PrinterReport> printers;
    HeartbeatReport heartbeat;

    // The most bytes the list file may have; a longer one is not a list the service wrote.
    static constexpr qint64 kMaxListFileSize = 1024 * 1024;
    // The most bytes a heartbeat file may have.
    static constexpr qint64 kMaxHeartbeatSize = 64;

    // Reads the installation root's files (VARNIK_ROOT moves the root).
    static StatusSnapshot take(const QDateTime& now = QDateTime::currentDateTime());
    static PrinterReport readPrinter(const stPrinterInfo& info);
    static HeartbeatReport readHeartbeat(const QDateTime& now);
};
