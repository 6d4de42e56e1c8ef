/*
 * Builds every path by concatenating onto one of two roots, which are read from the environment
 * again on each call. The tool lock is the exception: it lives in a per-user directory and is
 * named by a key hashed from the installation root.
 */
#include "VarnikPaths.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// An unset or empty variable falls back to the default. Trailing slashes are then cut down to
// exactly one: "/srv/x///" becomes "/srv/x/". "/" stays "/" because the loop stops at length 1.
QString RootFromEnv(const char* variable, const char* fallback)
{
    QString root = qEnvironmentVariableIsSet(variable) ? qEnvironmentVariable(variable)
                                                       : QString::fromLatin1(fallback);
    if (root.isEmpty())
        root = QString::fromLatin1(fallback);
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return root;
}

}  // namespace

namespace VarnikPaths {

QString InstallRoot()
{
    return RootFromEnv("VARNIK_ROOT", "/opt/varnik/varnik-printer-r260/");
}

QString CupsDir()
{
    return RootFromEnv("VARNIK_CUPS_DIR", "/etc/cups/");
}

QString CfgDir() { return InstallRoot() + QStringLiteral("cfg/"); }
QString LogDir() { return InstallRoot() + QStringLiteral("log/"); }
QString ToolDir() { return InstallRoot() + QStringLiteral("tool/"); }
QString BinDir() { return InstallRoot() + QStringLiteral("bin/"); }
QString LockDir() { return InstallRoot() + QStringLiteral("lock/"); }

QString ServiceLockFile() { return LockDir() + QStringLiteral("printer-service.lock"); }

QString ToolLockFile()
{
    // Qt's own runtime location falls back to a directory in /tmp; a shared place is
    // exactly what the lock must not depend on, hence the cache directory instead.
    QString base;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo runtimeInfo(runtime);
    // The runtime directory is used only when it is absolute, is an existing directory and is
    // owned by the effective user. Otherwise the generic cache location is used.
    if (!runtime.isEmpty() && runtimeInfo.isAbsolute() && runtimeInfo.isDir()
        && runtimeInfo.ownerId() == ::geteuid())
        base = runtime;
    else
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // Trailing slashes are cut so that the fixed "/varnik-printer-r260/" part joins with exactly
    // one separator.
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // Hashing the root gives each installation its own lock name, so tools of two different roots
    // do not exclude each other.
    const QByteArray key =
        QCryptographicHash::hash(InstallRoot().toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return base + QStringLiteral("/varnik-printer-r260/printer-tool-") + QString::fromLatin1(key)
           + QStringLiteral(".lock");
}

QString PrinterListFile() { return CfgDir() + QStringLiteral("printerlist.ini"); }
QString HeartbeatFile() { return CfgDir() + QStringLiteral("service.hb"); }
bool IsSafeFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString FirmwareUpdater() { return BinDir() + QStringLiteral("varnikR260FW"); }

QString CupsPrintersConf() { return CupsDir() + QStringLiteral("printers.conf"); }
QString CupsPpdFile(const QString& queueName)
{
    return CupsDir() + QStringLiteral("ppd/") + queueName + QStringLiteral(".ppd");
}

}  // namespace VarnikPaths
