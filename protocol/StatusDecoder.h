// Decoder of a printer's status reply: the standard layout and the item layout of the
// KZ family. The decoder reads behind FileContract::kReplyPrefix bytes of the buffer it
// is given, as a status file holds the reply.
#pragma once

#include "ProgramKind.h"
#include "StatusCodeMap.h"

#include <cstdint>
#include <vector>

class StatusDecoder
{
public:
    // The KZ layout differs between the service's and the tool's build; the decoder
    // follows the variant given here.
    explicit StatusDecoder(ProgramKind kind);

    bool parseRecvBuf(const unsigned char* buf, unsigned long len);
    bool parseRecvBufKz(const unsigned char* buf, unsigned long len);

    // Big-endian value of n = 2, 3 or 4 bytes; otherwise the single byte p[0]
    // (0 when n is 0: no byte is read that the item did not supply).
    static unsigned long byteToDWORD(const unsigned char* p, unsigned long n);
    void setSuppliesData(unsigned long type, const unsigned char* data, unsigned long len);
    ProgramKind kind() const { return m_kind; }

    static constexpr unsigned long kTextCapacity = 256;        // 255 bytes + NUL
    static constexpr unsigned long kSupplySerialCapacity = 65; // 64 bytes + NUL

    std::vector<unsigned long> vecErrorCode;
    std::vector<unsigned long> vecWarningCode;
    char szVenderName[kTextCapacity] = {};
    char szProductName[kTextCapacity] = {};
    char szSerialNumber[kTextCapacity] = {};
    unsigned char byStatus = 0;
    unsigned long dwStatus = 0;
    char szFWVersion[kTextCapacity] = {};
    unsigned long nErrorCount = 0;
    unsigned long nWarningCount = 0;
    char szSupplySerialNumber[kSupplySerialCapacity] = {};
    unsigned long dwTonerType = 0;
    unsigned long dwRemainingToner = 0;
    unsigned long dwWasteToner = 0;
    unsigned long dwOPCRotation = 0;
    unsigned long dwNumberOfPages = 0;
    unsigned long dwNumberOfPrint = 0;
    unsigned long dwPrintDotsCount = 0;
    unsigned long dwPrinterNumOfPages = 0;
    unsigned long dwPrinterNumOfPrint = 0;

private:
    ProgramKind m_kind;
};
