// Mapping of the printer's numbers to the system's enumerations.
#pragma once

#include "PrinterRecords.h"
#include "ProgramKind.h"

int getPrinterStatusEnum(unsigned long status);
// KZ state mapping; differs between the service's and the tool's build, named by kind.
int getPrinterStatusEnumKz(unsigned long status, ProgramKind kind);
enErrorStatus getErrorStatusEnum(unsigned long code);
