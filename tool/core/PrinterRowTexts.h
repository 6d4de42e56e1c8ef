// What one row of printer-tool shows for a printer: the texts of its cells, its current
// errors and warnings with their remedies. Used by the window's table and by anything
// else that shows the same rows (a command line, a tray tooltip, a details view).
#pragma once

#include "PrinterRecords.h"

#include <QList>
#include <QString>

struct PrinterFault
{
    enErrorStatus code = ERROR_UNKNOWN;
    bool isError = false;  // an error stops the printer; a warning does not

    bool operator==(const PrinterFault& other) const { return code == other.code && isError == other.isError; }
};

namespace PrinterRowTexts {

// "USB", or the network word followed by "(<port>)".
QString ConnectionText(const stPrinterInfo& info, int language);
// The remaining toner in per cent: a KZ-family printer reports per cent, every other
// printer hundredths of a per cent.
double TonerPercent(const stPrinterManager& printer);
// TonerPercent with two decimals and a per-cent sign.
QString TonerText(const stPrinterManager& printer);
// The first error's text; else the state's text, with the first warning in brackets
// while printing; with the paused mark when the printer's queue is stopped.
QString StateText(const stPrinterState& state, int language, bool queuePaused = false);

// The current errors, then the current warnings, each in the order the printer gave them.
QList<PrinterFault> Faults(const stPrinterState& state);
// "<condition>：<remedy>" ("<condition>: <remedy>" in English); the condition alone when
// the tables hold no remedy for it.
QString FaultText(const PrinterFault& fault, int language);
// Every current fault with its remedy, one per line; empty when there is none.
QString FaultsText(const stPrinterState& state, int language);

}  // namespace PrinterRowTexts
