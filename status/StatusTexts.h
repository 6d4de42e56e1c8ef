// printer-status's own words, in both languages; everything a row of the tool shows comes
// from the tool's texts (ToolTexts, PrinterRowTexts).
#pragma once

#include <QString>

namespace StatusTexts {

enum class Label
{
    Error,
    Warning,
    Heartbeat,
    HeartbeatAgo,         // %1: seconds
    HeartbeatMissing,
    HeartbeatUnreadable,
    HeartbeatAhead,       // %1: seconds
    Undecodable,
    PrintersFine,         // %1: number of printers
};
QString labelText(Label label, int language);

// Outside text made safe for a terminal and for a one-line verdict: control characters
// (line breaks included) become '?'.
QString printable(const QString& text);

}  // namespace StatusTexts
