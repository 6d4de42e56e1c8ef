// What the tray icon says at a glance: a tooltip with every printer and its state, and
// the icon with a warning or error mark while any printer has one.
#pragma once

#include <QIcon>
#include <QString>

class PrinterTableModel;

namespace TrayStatus {

enum class Mark
{
    None,
    Warning,
    Error
};

// The worst fault of any printer in the table.
Mark WorstMark(const PrinterTableModel& model);
// The title, then one line per printer: "<queue>: <state>" (the title alone without printers).
QString ToolTip(const PrinterTableModel& model, const QString& title);
// The base icon with the mark in its lower right corner: the desktop theme's warning or
// error icon where the theme has one, else a mark of the tool's own.
QIcon MarkedIcon(const QIcon& base, Mark mark);

}  // namespace TrayStatus
