/*
 * Copies a StatusDecoder's fields into an stPrinterState, with one builder per reply layout.
 * StateFromReply runs a fresh decoder of the given program kind over the buffer and picks the
 * builder by layout. Texts pass through TextField and error and warning codes through MapCodes.
 */
#include "PrinterStateBuilder.h"

#include "StatusCodeMap.h"

#include <algorithm>
#include <cstring>

namespace {

QString TextField(const char* field, std::size_t capacity)
{
    // strnlen bounds the read to the field's capacity, so a text with no terminating NUL still
    // stops at the field's end.
    return QString::fromUtf8(field, static_cast<int>(strnlen(field, capacity)));
}

QList<enErrorStatus> MapCodes(const std::vector<unsigned long>& codes, unsigned long count)
{
    QList<enErrorStatus> mapped;
    // Maps no more codes than the vector holds: a count of 3 with two stored codes maps two.
    const std::size_t n = std::min<std::size_t>(codes.size(), count);
    for (std::size_t i = 0; i < n; ++i)
        mapped.append(getErrorStatusEnum(codes[i]));
    return mapped;
}

}  // namespace

stPrinterState StateFromStandardReply(const StatusDecoder& d)
{
    stPrinterState state;
    state.strPrinterSerialNumber = TextField(d.szSerialNumber, sizeof d.szSerialNumber);
    state.enCurrentStatus = getPrinterStatusEnum(d.dwStatus);
    state.strFWVersion = TextField(d.szFWVersion, sizeof d.szFWVersion);
    state.strVenderName = TextField(d.szVenderName, sizeof d.szVenderName);
    state.strProductName = TextField(d.szProductName, sizeof d.szProductName);
    state.iNumberOfError = static_cast<int>(d.nErrorCount);
    state.iNumberOfWarning = static_cast<int>(d.nWarningCount);
    state.listError = MapCodes(d.vecErrorCode, d.nErrorCount);
    state.listWarning = MapCodes(d.vecWarningCode, d.nWarningCount);
    state.strSupplySerialNumber = TextField(d.szSupplySerialNumber, sizeof d.szSupplySerialNumber);
    state.dwRemainingToner = d.dwRemainingToner;
    state.dwWasteToner = d.dwWasteToner;
    state.dwOPCRotation = d.dwOPCRotation;
    state.dwNumberOfPages = d.dwNumberOfPages;
    state.dwNumberOfPrint = d.dwNumberOfPrint;
    state.dwPrintDotsCount = d.dwPrintDotsCount;
    state.dwPrinterNumOfPages = d.dwPrinterNumOfPages;
    state.dwPrinterNumOfPrint = d.dwPrinterNumOfPrint;
    state.iFailCount = 0;
    return state;
}

stPrinterState StateFromKZReply(const StatusDecoder& d)
{
    stPrinterState state;
    state.enCurrentStatus = getPrinterStatusEnumKz(d.dwStatus, d.kind());
    // Both counts are fixed at 1 whatever was decoded, while the lists follow the decoder's own
    // counts.
    state.iNumberOfError = 1;
    state.iNumberOfWarning = 1;
    state.listError = MapCodes(d.vecErrorCode, d.nErrorCount);
    state.listWarning = MapCodes(d.vecWarningCode, d.nWarningCount);
    state.strSupplySerialNumber = TextField(d.szSupplySerialNumber, sizeof d.szSupplySerialNumber);
    state.dwRemainingToner = d.dwRemainingToner;
    state.iFailCount = 0;
    return state;
}

bool StateFromReply(const unsigned char* buf, unsigned long len, ReplyLayout layout, ProgramKind kind,
                    stPrinterState* state)
{
    // A new decoder for each call, so no codes from an earlier reply carry over.
    StatusDecoder decoder(kind);
    if (layout == ReplyLayout::Standard) {
        if (!decoder.parseRecvBuf(buf, len))
            return false;
        *state = StateFromStandardReply(decoder);
    } else {
        if (!decoder.parseRecvBufKz(buf, len))
            return false;
        *state = StateFromKZReply(decoder);
    }
    return true;
}
