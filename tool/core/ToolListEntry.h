// printer-tool's reset of a list entry: the shared reset, with the model marked unread
// (FileContract::unsetModelText()), so that the family rule falls back to the queue name
// until the list file gives a model.
#pragma once

#include "FileContract.h"
#include "PrinterRecords.h"

void InitToolPrinterInfo(stPrinterInfo& info);
