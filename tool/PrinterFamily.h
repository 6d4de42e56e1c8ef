// Which reply layout a printer's status file holds, as printer-tool sees it.
#pragma once

#include "PrinterTypes.h"

// True for the KZ family. The model text of the printer list decides, as it does for
// the service that writes the status files; only a list entry without a model text
// (empty or the reset value "-1") falls back to the queue name.
bool IsKZFamilyPrinter(const stPrinterInfo& info);

// Model text of a tool list entry whose model has not been read from the list file.
inline QString UnsetModelText()
{
    return QStringLiteral("-1");
}

// printer-tool's reset of a list entry: the shared reset, with the model marked unread.
void InitToolPrinterInfo(stPrinterInfo& info);
