#include "FileContract.h"

#include "FileSafety.h"
#include "VarnikPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace FileContract {

namespace {

// Readable by every desktop user's tool, whatever the service's umask.
constexpr mode_t kPublicFileMode = 0644;
// The most of an existing list file carried into its next version.
constexpr qint64 kMaxListFileSize = 4 * 1024 * 1024;

// cfg/ as it is now (made when missing), checked before every write: a directory of the
// service's user that nobody else can write, in an installation root alike.
FileSafety::OwnDirectory CfgDirectory()
{
    return FileSafety::RootDirectory(QStringLiteral("cfg"));
}

const QString kStatusFileSuffix = QStringLiteral(".dat");

}  // namespace

QString statusFilePath(const QString& queue)
{
    if (!VarnikPaths::IsSafeFileName(queue))
        return QString();
    return VarnikPaths::CfgDir() + queue + kStatusFileSuffix;
}

QByteArray withReplyPrefix(const QByteArray& reply)
{
    return QByteArray(kReplyPrefix, '\0') + reply;
}

void removeStaleStatusFiles(const QList<stPrinterInfo>& queues)
{
    // Only in cfg/ as the service owns it: through a planted link, or in a directory of
    // another user, nothing is removed.
    const FileSafety::OwnDirectory own =
        FileSafety::RootDirectory(QStringLiteral("cfg"), FileSafety::OwnDirectory::Missing::Fail);
    if (!own.isSafe())
        return;
    const QDir cfg(own.path());
    QSet<QString> keep;
    for (const stPrinterInfo& info : queues)
        keep.insert(info.strPrinterName + kStatusFileSuffix);
    const QStringList files = cfg.entryList({QLatin1Char('*') + kStatusFileSuffix}, QDir::Files | QDir::NoSymLinks);
    for (const QString& file : files) {
        if (!keep.contains(file))
            own.removeFile(file);
    }
}

// Replaces path with data in one step: a reader sees the old content or the new one,
// never an empty or partial file, also when the disk is full.
static bool replaceFile(const QString& path, const QByteArray& data, QString* error)
{
    const FileSafety::OwnDirectory cfg = CfgDirectory();
    if (!cfg.isSafe()) {
        *error = cfg.error();
        return false;
    }
    // A short scratch name (".publish-XXXXXX"): a queue name near the file name limit still fits.
    return cfg.replaceFile(QFileInfo(path).fileName(), data, kPublicFileMode, error);
}

bool writeStatusFile(const QString& queue, const QByteArray& reply, QString* error)
{
    const QString path = statusFilePath(queue);
    if (path.isEmpty()) {
        *error = QStringLiteral("the queue name cannot be a file name");
        return false;
    }
    return replaceFile(path, reply, error);
}

bool writeHeartbeat(const QDateTime& time, QString* error)
{
    return replaceFile(VarnikPaths::HeartbeatFile(),
                       time.toString(QStringLiteral("[yyyy-MM-dd hh:mm:ss.zzz]")).toLocal8Bit(), error);
}

bool readStatusFile(const QString& queue, QByteArray* reply)
{
    const QString path = statusFilePath(queue);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || !info.isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *reply = file.read(kMaxStatusFileSize);
    return file.error() == QFileDevice::NoError;
}

void removeStatusFile(const QString& queue)
{
    // Only from cfg/ as the service owns it.
    const QString path = statusFilePath(queue);
    if (!path.isEmpty())
        FileSafety::RootDirectory(QStringLiteral("cfg"), FileSafety::OwnDirectory::Missing::Fail)
            .removeFile(QFileInfo(path).fileName());
}

bool writePrinterList(const QList<stPrinterInfo>& printers, QString* error, const QSet<QString>& stoppedQueues)
{
    const FileSafety::OwnDirectory cfg = CfgDirectory();
    if (!cfg.isSafe()) {
        *error = cfg.error();
        return false;
    }
    // QSettings writes by path: into a fresh scratch file of the service's own that starts
    // as the current list (groups beyond the new Count stay, as an in-place update leaves
    // them), which then replaces the list in one step, never through whatever lies at its name.
    const QString listName = QFileInfo(VarnikPaths::PrinterListFile()).fileName();
    QByteArray current;
    cfg.readFile(listName, kMaxListFileSize, &current);
    const QString scratch = cfg.createScratch(error, current);
    if (scratch.isEmpty())
        return false;
    const QString path = cfg.path() + QLatin1Char('/') + scratch;
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setIniCodec("utf-8");
        settings.beginGroup(QStringLiteral("Main"));
        settings.setValue(QStringLiteral("Count"), QString::number(printers.size()));
        settings.endGroup();
        for (int i = 0; i < printers.size(); ++i) {
            const stPrinterInfo& info = printers.at(i);
            settings.beginGroup(QStringLiteral("printer_%1").arg(i));
            settings.setValue(QStringLiteral("Name"), info.strPrinterName);
            settings.setValue(QStringLiteral("Model"), info.enType);
            settings.setValue(QStringLiteral("ConnectType"), QString::number(static_cast<int>(info.iConnectType)));
            settings.setValue(QStringLiteral("Port"), info.strPort);
            settings.setValue(QStringLiteral("URI"), info.strURI);
            settings.setValue(QStringLiteral("QueueState"),
                              QString::fromLatin1(stoppedQueues.contains(info.strPrinterName) ? kQueueStopped : kQueueReady));
            settings.endGroup();
        }
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            *error = settings.status() == QSettings::AccessError
                         ? QStringLiteral("cannot write the file (no room on the disk, or no permission)")
                         : QStringLiteral("format error");
            ::unlinkat(cfg.fd(), QFile::encodeName(scratch).constData(), 0);
            return false;
        }
    }
    return cfg.publishScratch(scratch, listName, kPublicFileMode, error);
}

void keepPrinterListReadable()
{
    // On the open file, never by path: a link in its place is left alone.
    const FileSafety::OwnDirectory cfg = FileSafety::RootDirectory(QStringLiteral("cfg"),
                                                                   FileSafety::OwnDirectory::Missing::Fail);
    cfg.setFileMode(QFileInfo(VarnikPaths::PrinterListFile()).fileName(), kPublicFileMode);
}

QList<stPrinterInfo> readPrinterList()
{
    return readPrinterList(nullptr);
}

QList<stPrinterInfo> readPrinterList(QSet<QString>* stoppedQueues)
{
    if (stoppedQueues)
        stoppedQueues->clear();
    QList<stPrinterInfo> list;
    const QString path = VarnikPaths::PrinterListFile();
    if (!QFileInfo(path).isFile())
        return list;

    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec("utf-8");
    const int count = qBound(0, settings.value(QStringLiteral("Main/Count")).toInt(), kMaxListedPrinters);
    for (int i = 0; i < count; ++i) {
        stPrinterInfo info;
        settings.beginGroup(QStringLiteral("printer_%1").arg(i));
        info.strPrinterName = settings.value(QStringLiteral("Name")).toString();
        info.enType = settings.value(QStringLiteral("Model")).toString();
        info.strPort = settings.value(QStringLiteral("Port")).toString();
        info.strURI = settings.value(QStringLiteral("URI")).toString();
        info.iConnectType = static_cast<ConnectionType>(settings.value(QStringLiteral("ConnectType")).toInt());
        if (stoppedQueues
            && settings.value(QStringLiteral("QueueState")).toString() == QLatin1String(kQueueStopped))
            stoppedQueues->insert(info.strPrinterName);
        settings.endGroup();
        list.append(info);
    }
    return list;
}

bool isKZFamily(const stPrinterInfo& info)
{
    const QString model = info.enType.trimmed();
    if (model.isEmpty() || model == unsetModelText())
        return isKZPrinterModel(info.strPrinterName);
    return isKZPrinterModel(info.enType);
}

bool isSamePrinter(const stPrinterInfo& a, const stPrinterInfo& b)
{
    return a.strPrinterName == b.strPrinterName && a.strPort == b.strPort;
}

bool isSamePrinterList(const QList<stPrinterInfo>& a, const QList<stPrinterInfo>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), isSamePrinter);
}

bool isSameListEntry(const stPrinterInfo& a, const stPrinterInfo& b)
{
    return isSamePrinter(a, b) && a.strURI == b.strURI;
}

bool isSameListEntries(const QList<stPrinterInfo>& a, const QList<stPrinterInfo>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), isSameListEntry);
}

}  // namespace FileContract
