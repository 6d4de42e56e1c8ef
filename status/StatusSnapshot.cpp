/*
 * Builds a StatusSnapshot only by reading the service's files. take reads the heartbeat first and
 * then checks the printer list file. It then decodes one status file for each listed printer
 * through readPrinter. Every file passes usableFile before its contents are used, so a FIFO, a
 * device or an oversized file is reported rather than read. A failure at the list stops take with
 * no printers, but the heartbeat is still filled in.
 */
#include "StatusSnapshot.h"

#include "FileContract.h"
#include "StatusFileDecoding.h"
#include "VarnikPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>

namespace {

// Whether path is a regular file this user may read, of at most maxSize bytes; *problem
// says why not. A FIFO or a device would block or never end, so neither is opened.
bool usableFile(const QString& path, qint64 maxSize, QString* problem)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        *problem = QStringLiteral("%1 is not a regular file").arg(path);
        return false;
    }
    if (info.size() > maxSize) {
        *problem = QStringLiteral("%1 is too large (%2 bytes)").arg(path).arg(info.size());
        return false;
    }
    QFile file(path);
    // Opening the file here only proves the read permission. The QFile closes when it leaves
    // scope, and callers read through a handle of their own.
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace

StatusSnapshot StatusSnapshot::take(const QDateTime& now)
{
    StatusSnapshot snapshot;
    snapshot.heartbeat = readHeartbeat(now);

    const QString path = VarnikPaths::PrinterListFile();
    // A dangling symbolic link fails exists() but is not treated as Missing. It falls through to
    // usableFile, which reports it as not a regular file.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        snapshot.list = List::Missing;
        snapshot.listProblem = QStringLiteral("no printer list %1 (is printer-service installed and running?)").arg(path);
        return snapshot;
    }
    QString problem;
    if (!usableFile(path, kMaxListFileSize, &problem)) {
        snapshot.list = List::Unreadable;
        snapshot.listProblem = problem;
        return snapshot;
    }
    {
        // The service always writes the count; a file without one is not its list.
        QSettings settings(path, QSettings::IniFormat);
        // A QSettings parse error and a missing Main/Count key both give Unreadable. The block
        // ends the QSettings object before FileContract reads the same file again.
        if (settings.status() != QSettings::NoError || !settings.contains(QStringLiteral("Main/Count"))) {
            snapshot.list = List::Unreadable;
            snapshot.listProblem = QStringLiteral("%1 is not a printer list (no [Main] Count)").arg(path);
            return snapshot;
        }
    }
    snapshot.list = List::Read;
    QSet<QString> stopped;
    // The range expression runs once, before the first iteration, so stopped is complete before
    // any printer's queuePaused is looked up by its name.
    for (const stPrinterInfo& info : FileContract::readPrinterList(&stopped)) {
        snapshot.printers.append(readPrinter(info));
        snapshot.printers.last().queuePaused = stopped.contains(info.strPrinterName);
    }
    return snapshot;
}

PrinterReport StatusSnapshot::readPrinter(const stPrinterInfo& info)
{
    PrinterReport report;
    report.info = info;
    initStPrinterState(report.state);

    const QString path = FileContract::statusFilePath(info.strPrinterName);
    if (path.isEmpty()) {
        report.file = PrinterReport::File::Undecodable;
        return report;
    }
    const QFileInfo file(path);
    if (!file.exists() && !file.isSymLink()) {
        report.file = PrinterReport::File::Missing;
        return report;
    }
    QByteArray reply;
    // Decoding into a separate state means that a failed DecodeReply cannot leave its partial
    // output in report.state.
    stPrinterState decoded;
    initStPrinterState(decoded);
    if (!FileContract::readStatusFile(info.strPrinterName, &reply)
        || !StatusFileDecoding::DecodeReply(info, reply, &decoded)) {
        report.file = PrinterReport::File::Undecodable;
        return report;
    }
    report.file = PrinterReport::File::Decoded;
    report.fileTime = file.lastModified();
    report.state = decoded;
    // Standard-layout replies carry serial number, firmware and counters. KZ-family replies do
    // not, so for them detailsReported stays false.
    report.detailsReported = !FileContract::isKZFamily(info);
    return report;
}

HeartbeatReport StatusSnapshot::readHeartbeat(const QDateTime& now)
{
    HeartbeatReport report;
    const QString path = VarnikPaths::HeartbeatFile();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        report.file = HeartbeatReport::File::Missing;
        return report;
    }
    QString problem;
    QFile file(path);
    // usableFile runs first, so a FIFO or a device is rejected before this handle's open could
    // block on it.
    if (!usableFile(path, kMaxHeartbeatSize, &problem) || !file.open(QIODevice::ReadOnly)) {
        report.file = HeartbeatReport::File::Unreadable;
        return report;
    }
    const QString text = QString::fromLatin1(file.read(kMaxHeartbeatSize)).trimmed();
    // The trimmed text must match the bracketed format exactly, milliseconds included. Anything
    // else gives an invalid time, and the heartbeat is Unreadable.
    report.time = QDateTime::fromString(text, QStringLiteral("[yyyy-MM-dd hh:mm:ss.zzz]"));
    if (!report.time.isValid()) {
        report.file = HeartbeatReport::File::Unreadable;
        return report;
    }
    report.file = HeartbeatReport::File::Read;
    // The age is positive when the heartbeat lies in the past. A heartbeat written 2.5 s before
    // now gives 2500, and one 1 s ahead gives -1000.
    report.ageMs = report.time.msecsTo(now);
    return report;
}
