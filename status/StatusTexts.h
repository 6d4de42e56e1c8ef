// The texts printer-status shows: the tool's texts for connection, toner and state, in the
// language the tool would choose, and printer-status's own labels in both languages.
#pragma once

#include "PrinterRecords.h"
#include "ToolTexts.h"

#include <QProcessEnvironment>
#include <QString>

namespace StatusTexts {

// The tool's rule: Chinese for a Chinese locale and where no locale is set (C, C.UTF-8,
// POSIX, unset), English for every other. LC_ALL, then LC_MESSAGES, then LANG decide.
int LanguageFor(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// As the tool's table shows them.
QString ConnectionText(const stPrinterInfo& info, int language);
double TonerPercent(const stPrinterInfo& info, const stPrinterState& state);
QString TonerText(const stPrinterInfo& info, const stPrinterState& state);
QString StateText(const stPrinterState& state, int language);

enum class Label
{
    Queue,
    Connection,
    Toner,
    State,
    Error,
    Warning,
    Heartbeat,
    HeartbeatAgo,       // %1: seconds
    HeartbeatMissing,
    HeartbeatUnreadable,
    HeartbeatAhead,     // %1: seconds
    NoPrinters,
    PrintersFine,       // %1: number of printers
    Undecodable,
    Serial,
    Firmware,
    PrinterPages,
    PrinterPrints,
    CartridgePages,
    CartridgePrints,
    Drum,
    WasteToner,
    CartridgeSerial,
};
QString LabelText(Label label, int language);

// Outside text made safe for a terminal: control characters become '?'.
QString Printable(const QString& text);

}  // namespace StatusTexts
