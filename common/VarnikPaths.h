// Every path of the system, derived from two roots: the installation root
// (default "/opt/varnik/varnik-printer-r260/", overridden by VARNIK_ROOT) and the
// CUPS configuration directory (default "/etc/cups/", overridden by VARNIK_CUPS_DIR).
// Each root is returned with exactly one trailing slash.
#pragma once

#include <QString>

namespace VarnikPaths {

QString InstallRoot();
QString CupsDir();

QString CfgDir();   // <root>cfg/
QString LogDir();   // <root>log/
QString ToolDir();  // <root>tool/
QString BinDir();   // <root>bin/
QString LockDir();  // <root>lock/: the service's own, private to its owner

// Single-instance lock files. The service's lives under the installation root, so a
// service of another root never meets it. The tool's is per user and per root:
// "$XDG_RUNTIME_DIR/varnik-printer-r260/printer-tool-<root key>.lock" when
// XDG_RUNTIME_DIR names an absolute directory of this user, else the same name below
// the user's cache directory ($XDG_CACHE_HOME or ~/.cache); <root key> is the first 16
// hex digits of the SHA-1 of InstallRoot().
QString ServiceLockFile();  // lock/printer-service.lock
QString ToolLockFile();

QString PrinterListFile();  // cfg/printerlist.ini
QString HeartbeatFile();    // cfg/service.hb
// False for a name that cannot be a file name inside a directory: empty, or holding a
// path separator or a NUL character.
bool IsSafeFileName(const QString& name);
QString FirmwareUpdater();  // bin/varnikR260FW

QString CupsPrintersConf();                     // <cups>printers.conf
QString CupsPpdFile(const QString& queueName);  // <cups>ppd/<queue>.ppd

}  // namespace VarnikPaths
