// The tool's reading of a printer's status file: the raw reply that printer-service keeps
// in cfg/<queue>.dat, decoded with the layout of the printer's family into the state a
// row shows.
#pragma once

#include "PrinterRecords.h"

#include <QByteArray>

namespace StatusFileDecoding {

// Decodes reply bytes as the status file of the given printer into *state; false (and
// *state untouched) when they do not decode.
bool DecodeReply(const stPrinterInfo& info, const QByteArray& reply, stPrinterState* state);
// Reads and decodes the printer's status file; false (and *state untouched) when there
// is none, it cannot be read or it does not decode.
bool ReadStatusFile(const stPrinterInfo& info, stPrinterState* state);

}  // namespace StatusFileDecoding
