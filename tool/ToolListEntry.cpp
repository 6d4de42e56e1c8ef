/*
 * Resets a tool list entry, marking its model text as unread.
 */
#include "ToolListEntry.h"

void InitToolPrinterInfo(stPrinterInfo& info)
{
    InitStPrinterInfo(info);
    info.enType = PrinterFiles::UnsetModelText();
}
