#include "ToolListEntry.h"

void InitToolPrinterInfo(stPrinterInfo& info)
{
    InitStPrinterInfo(info);
    info.enType = FileContract::UnsetModelText();
}
