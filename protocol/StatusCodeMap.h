// Mapping of the printer's numbers to the system's enumerations.
#pragma once

#include "PrinterRecords.h"
#include "ProgramKind.h"

int GetPrinterStatusEnum(unsigned long status);
// KZ state mapping; differs between the service's and the tool's build, named by kind.
int GetPrinterStatusEnum_KZ(unsigned long status, ProgramKind kind);
enErrorStatus GetErrorStatusEnum(unsigned long code);
int GetTonerTypeEnum(unsigned long type);
