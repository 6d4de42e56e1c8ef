/*
 * Resets a list entry the shared way, then marks its model unread.
 */
#include "ToolListEntry.h"

void InitToolPrinterInfo(stPrinterInfo& info)
{
    initStPrinterInfo(info);
    info.enType = FileContract::unsetModelText();
}
