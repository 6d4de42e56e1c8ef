// printer-tool's reset of a list entry: the shared reset, with the model marked unread
// (PrinterFiles::UnsetModelText()), so that the family rule falls back to the queue name
// until the list file gives a model.
#pragma once

#include "PrinterFiles.h"
#include "PrinterTypes.h"

void InitToolPrinterInfo(stPrinterInfo& info);
