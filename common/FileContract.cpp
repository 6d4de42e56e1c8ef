#include "FileContract.h"

#include "VarnikPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace FileContract {

namespace {

constexpr QFileDevice::Permissions kPublicFileMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

QString WithoutSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool MakeCfgDir()
{
    const QString dir = VarnikPaths::CfgDir();
    return QDir(dir).exists() || QDir().mkpath(dir);
}

}  // namespace

QString StatusFilePath(const QString& queue)
{
    return VarnikPaths::StatusFile(queue);
}

// Replaces path with data in one step: a reader sees the old content or the new one,
// never an empty or partial file, also when the disk is full.
static bool ReplaceFile(const QString& path, const QByteArray& data, QString* error)
{
    MakeCfgDir();
    // A short scratch name: a queue name near the file name limit still fits.
    QTemporaryFile scratch(QFileInfo(path).absolutePath() + QStringLiteral("/.publish-XXXXXX"));
    if (!scratch.open() || scratch.write(data) != data.size() || !scratch.flush()) {
        *error = scratch.errorString();
        return false;
    }
    scratch.setPermissions(kPublicFileMode);
    const QByteArray from = QFile::encodeName(scratch.fileName());
    scratch.close();
    // rename() replaces the old file in one step; QFile::rename would refuse an existing one.
    if (std::rename(from.constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    scratch.setAutoRemove(false);
    return true;
}

bool WriteStatusFile(const QString& queue, const QByteArray& reply, QString* error)
{
    const QString path = StatusFilePath(queue);
    if (path.isEmpty()) {
        *error = QStringLiteral("the queue name cannot be a file name");
        return false;
    }
    return ReplaceFile(path, reply, error);
}

bool WriteHeartbeat(const QDateTime& time, QString* error)
{
    return ReplaceFile(VarnikPaths::HeartbeatFile(),
                       time.toString(QStringLiteral("[yyyy-MM-dd hh:mm:ss.zzz]")).toLocal8Bit(), error);
}

bool ReadStatusFile(const QString& queue, QByteArray* reply)
{
    const QString path = StatusFilePath(queue);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || !info.isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *reply = file.read(kMaxStatusFileSize);
    return file.error() == QFileDevice::NoError;
}

void RemoveStatusFile(const QString& queue)
{
    const QString path = StatusFilePath(queue);
    if (!path.isEmpty())
        QFile::remove(path);
}

bool WritePrinterList(const QList<stPrinterInfo>& printers, QString* error, const QSet<QString>& stoppedQueues)
{
    // QSettings gives no reason when it cannot write; the usual one is told here.
    const QFileInfo dir(WithoutSlash(VarnikPaths::CfgDir()));
    if (dir.exists() && !dir.isDir()) {
        *error = QString::fromLocal8Bit(std::strerror(ENOTDIR));
        return false;
    }
    MakeCfgDir();
    const QString path = VarnikPaths::PrinterListFile();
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
            return false;
        }
    }
    KeepPrinterListReadable();
    return true;
}

void KeepPrinterListReadable()
{
    const QString path = VarnikPaths::PrinterListFile();
    if (QFileInfo::exists(path))
        QFile::setPermissions(path, kPublicFileMode);
}

QList<stPrinterInfo> ReadPrinterList()
{
    return ReadPrinterList(nullptr);
}

QList<stPrinterInfo> ReadPrinterList(QSet<QString>* stoppedQueues)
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

bool IsKZFamily(const stPrinterInfo& info)
{
    const QString model = info.enType.trimmed();
    if (model.isEmpty() || model == UnsetModelText())
        return isKZPrinterModel(info.strPrinterName);
    return isKZPrinterModel(info.enType);
}

bool IsSamePrinter(const stPrinterInfo& a, const stPrinterInfo& b)
{
    return a.strPrinterName == b.strPrinterName && a.strPort == b.strPort;
}

bool IsSamePrinterList(const QList<stPrinterInfo>& a, const QList<stPrinterInfo>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (!IsSamePrinter(a.at(i), b.at(i)))
            return false;
    }
    return true;
}

}  // namespace FileContract
