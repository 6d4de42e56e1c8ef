#include "VarnikPaths.h"

#include <QByteArray>

namespace {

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
QString TempDir() { return InstallRoot() + QStringLiteral("temp/"); }
QString ToolDir() { return InstallRoot() + QStringLiteral("tool/"); }
QString BinDir() { return InstallRoot() + QStringLiteral("bin/"); }

QString PrinterListFile() { return CfgDir() + QStringLiteral("printerlist.ini"); }
QString HeartbeatFile() { return CfgDir() + QStringLiteral("service.hb"); }
bool IsSafeFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString StatusFile(const QString& printerName)
{
    if (!IsSafeFileName(printerName))
        return QString();
    return CfgDir() + printerName + QStringLiteral(".dat");
}
QString FirmwareUpdater() { return BinDir() + QStringLiteral("varnikR260FW"); }

QString CupsPrintersConf() { return CupsDir() + QStringLiteral("printers.conf"); }
QString CupsPpdFile(const QString& queueName)
{
    return CupsDir() + QStringLiteral("ppd/") + queueName + QStringLiteral(".ppd");
}

}  // namespace VarnikPaths
