// How each program turns on its detailed file log and where the files go. The log is off
// unless the command line holds --log or the environment VARNIK_LOG=1.
#pragma once

#include "DebugLog.h"

#include <QStringList>

namespace LogOptions {

// True for a "--log" argument (arguments[0], the program, is not looked at) or VARNIK_LOG=1.
bool FileLogRequested(const QStringList& arguments);

// printer-service: <installation root>log/, files log_srv_*.log.
LogLocation ServiceLocation();

// printer-tool, which runs as the desktop user: $XDG_STATE_HOME/varnik-printer-r260/
// (~/.local/state/varnik-printer-r260/ when the variable is unset or not an absolute
// path), files log_tool_*.log.
LogLocation ToolLocation();

}  // namespace LogOptions
