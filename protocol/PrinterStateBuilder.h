// Turns a decoded status reply into the printer state record, the same way in both programs.
#pragma once

#include "PrinterRecords.h"
#include "StatusDecoder.h"

// Standard layout: all five texts, the decoder's counts, the first nErrorCount /
// nWarningCount codes mapped, all eight counters, iFailCount 0.
stPrinterState StateFromStandardReply(const StatusDecoder& decoder);

// KZ layout: only the supply serial number as text, both counts 1, the first
// nErrorCount / nWarningCount codes mapped (the service's KZ decoder leaves both
// counts at 0), only dwRemainingToner of the counters, iFailCount 0.
stPrinterState StateFromKZReply(const StatusDecoder& decoder);

enum class ReplyLayout
{
    Standard,
    KZ
};

// Decodes a reply of the given layout with the given program's decoder into *state;
// false (and *state untouched) when it does not decode.
bool StateFromReply(const unsigned char* buf, unsigned long len, ReplyLayout layout, ProgramKind kind,
                    stPrinterState* state);
