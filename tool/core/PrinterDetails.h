// What the details view of a printer shows: what its last reply carried, as labelled
// values in the tool's language. Values the printer does not report are left out.
#pragma once

#include "PrinterRecords.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

namespace PrinterDetails {

using Line = QPair<QString, QString>;  // label, value

// lastReply: when the printer's status file was last written; left out when null.
QList<Line> Lines(const stPrinterManager& printer, int language, bool queuePaused, const QDateTime& lastReply);

}  // namespace PrinterDetails
