/*
 * Turns a printer's status file into the state a row shows. ReadStatusFile loads the bytes through
 * FileContract, and DecodeReply picks the KZ or the standard reply layout by the printer's family,
 * then hands the bytes to the shared state builder as the tool.
 */
#include "StatusFileDecoding.h"

#include "FileContract.h"
#include "PrinterStateBuilder.h"

namespace StatusFileDecoding {

bool DecodeReply(const stPrinterInfo& info, const QByteArray& reply, stPrinterState* state)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(reply.constData());
    const auto len = static_cast<unsigned long>(reply.size());
    const ReplyLayout layout = FileContract::isKZFamily(info) ? ReplyLayout::KZ : ReplyLayout::Standard;
    return StateFromReply(bytes, len, layout, ProgramKind::Tool, state);
}

bool ReadStatusFile(const stPrinterInfo& info, stPrinterState* state)
{
    QByteArray reply;
    if (!FileContract::readStatusFile(info.strPrinterName, &reply))
        return false;
    return DecodeReply(info, reply, state);
}

}  // namespace StatusFileDecoding
