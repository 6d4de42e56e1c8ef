/*
 * Decodes a printer's status reply into the decoder's text fields, counters, status and error and
 * warning code lists, in two layouts. parseRecvBuf walks the standard layout with a Cursor that
 * starts behind the reply prefix and gives up at the first read that would pass len, keeping
 * whatever it filled before. parseRecvBufKz walks the items of a KZ frame, and how it treats each
 * item type depends on whether the decoder was built for the tool or the service. Supply entries
 * of the standard layout go through setSuppliesData, multi-byte numbers through byteToDWORD.
 */
#include "StatusDecoder.h"

#include "FileContract.h"
#include "NpaFrame.h"

#include <cstring>

namespace {

constexpr unsigned long kReplyStart = FileContract::kReplyPrefix;  // the reply begins behind the prefix
constexpr unsigned long kItemHeaderSize = 3;  // type (2 bytes) and data length (1 byte)
// A KZ reply is an NPA frame whose payload is an item count and the items.
constexpr unsigned long kKZItemCountOffset = kReplyStart + NPA::kReplyPayloadOffset;
constexpr unsigned long kKZFirstItemOffset = kKZItemCountOffset + 1;
constexpr unsigned long kKZMinLength = kKZFirstItemOffset + kItemHeaderSize;
static_assert(kKZItemCountOffset == 36 && kKZMinLength == 40, "KZ item layout");

constexpr unsigned long kSupplySerialNumber = 0x0000;
constexpr unsigned long kSupplyTonerType = 0x0001;
constexpr unsigned long kSupplyRemainingToner = 0x1000;
constexpr unsigned long kSupplyWasteToner = 0x1001;
constexpr unsigned long kSupplyOPCRotation = 0x1002;
constexpr unsigned long kSupplyNumberOfPages = 0x1003;
constexpr unsigned long kSupplyNumberOfPrint = 0x1004;
constexpr unsigned long kSupplyPrintDotsCount = 0x1100;
constexpr unsigned long kSupplyPrinterNumOfPages = 0x1101;
constexpr unsigned long kSupplyPrinterNumOfPrint = 0x1102;

constexpr unsigned long kItemDeviceState = 6;
constexpr unsigned long kItemActivity = 7;
constexpr unsigned long kItemErrorCode = 9;
constexpr unsigned long kItemWarningCode = 12;
constexpr unsigned long kItemSupplyLevel = 29;

// Copies n bytes into a text field of the given capacity, cut so that the
// terminating NUL always fits.
void copyText(char* field, unsigned long capacity, const unsigned char* src, unsigned long n)
{
    if (capacity == 0)
        return;
    // Keeps room for the NUL: with capacity 8 and 20 source bytes, 7 are copied and field[7]
    // becomes 0.
    const unsigned long count = n < capacity - 1 ? n : capacity - 1;
    if (count > 0)
        std::memcpy(field, src, count);
    field[count] = '\0';
}

// Bounds-checked reader over the first len bytes of a reply buffer.
class Cursor
{
public:
    Cursor(const unsigned char* buf, unsigned long len, unsigned long pos)
        : m_buf(buf), m_len(buf ? len : 0), m_pos(pos) {}

    // pos is compared with len first, so len - pos cannot wrap once pos has passed the end.
    bool fits(unsigned long n) const { return m_pos <= m_len && n <= m_len - m_pos; }

    // Reads an n-byte big-endian number (n is 1 or 2); false when it does not fit.
    bool number(unsigned long n, unsigned long& value)
    {
        if (!fits(n))
            return false;
        value = 0;
        for (unsigned long i = 0; i < n; ++i)
            value = (value << 8) | m_buf[m_pos + i];
        m_pos += n;
        return true;
    }

    // Points at the next n bytes and steps over them; false when they do not fit.
    bool bytes(unsigned long n, const unsigned char*& p)
    {
        if (!fits(n))
            return false;
        p = m_buf + m_pos;
        m_pos += n;
        return true;
    }

    bool skip(unsigned long n)
    {
        const unsigned char* ignored = nullptr;
        return bytes(n, ignored);
    }

private:
    const unsigned char* m_buf;
    unsigned long m_len;
    unsigned long m_pos;
};

}  // namespace

StatusDecoder::StatusDecoder(ProgramKind kind)
    : m_kind(kind)
{
}

unsigned long StatusDecoder::byteToDWORD(const unsigned char* p, unsigned long n)
{
    if (!p || n == 0)
        return 0;
    // Lengths 2 to 4 are read big-endian, e.g. 01 02 03 gives 66051; a single byte or more than
    // four bytes yields only the first byte.
    if (n < 2 || n > 4)
        return p[0];
    unsigned long value = 0;
    for (unsigned long i = 0; i < n; ++i)
        value = (value << 8) | p[i];
    return value;
}

void StatusDecoder::setSuppliesData(unsigned long type, const unsigned char* data, unsigned long len)
{
    // Null data counts as empty: the text becomes empty and a counter becomes 0.
    if (!data)
        len = 0;
    unsigned long* counter = nullptr;
    switch (type) {
    case kSupplySerialNumber:
        copyText(szSupplySerialNumber, sizeof szSupplySerialNumber, data, len);
        return;
    case kSupplyTonerType: counter = &dwTonerType; break;
    case kSupplyRemainingToner: counter = &dwRemainingToner; break;
    case kSupplyWasteToner: counter = &dwWasteToner; break;
    case kSupplyOPCRotation: counter = &dwOPCRotation; break;
    case kSupplyNumberOfPages: counter = &dwNumberOfPages; break;
    case kSupplyNumberOfPrint: counter = &dwNumberOfPrint; break;
    case kSupplyPrintDotsCount: counter = &dwPrintDotsCount; break;
    case kSupplyPrinterNumOfPages: counter = &dwPrinterNumOfPages; break;
    case kSupplyPrinterNumOfPrint: counter = &dwPrinterNumOfPrint; break;
    // Unknown types are ignored; type 0x1000 with bytes 00 64 sets dwRemainingToner to 100.
    default: return;
    }
    *counter = byteToDWORD(data, len);
}

bool StatusDecoder::parseRecvBuf(const unsigned char* buf, unsigned long len)
{
    Cursor c(buf, len, kReplyStart);
    unsigned long n = 0;
    const unsigned char* p = nullptr;

    // Three unused fields, then the vendor, product and serial number texts.
    if (!c.skip(1) || !c.skip(2) || !c.skip(2))
        return false;
    char* const texts[] = {szVenderName, szProductName, szSerialNumber};
    for (char* text : texts) {
        // Each text is a two-byte length and its bytes; a longer text is cut at the field
        // capacity, but the cursor still steps over all of it.
        if (!c.number(2, n) || !c.bytes(n, p))
            return false;
        copyText(text, kTextCapacity, p, n);
    }

    if (!c.skip(2) || !c.bytes(1, p))
        return false;
    // A single status byte, kept both as a byte and as a number.
    byStatus = p[0];
    dwStatus = p[0];

    if (!c.number(1, n) || !c.bytes(n, p))
        return false;
    copyText(szFWVersion, sizeof szFWVersion, p, n);

    // A field with a one-byte length whose content is stepped over.
    if (!c.number(1, n) || !c.skip(n))
        return false;

    // A one-byte count, then that many two-byte codes: a count of 2 followed by 00 05 00 0C gives
    // codes 5 and 12. Codes pushed before a failing read stay.
    if (!c.number(1, nErrorCount))
        return false;
    for (unsigned long i = 0; i < nErrorCount; ++i) {
        if (!c.number(2, n))
            return false;
        vecErrorCode.push_back(n);
    }
    if (!c.number(1, nWarningCount))
        return false;
    for (unsigned long i = 0; i < nWarningCount; ++i) {
        if (!c.number(2, n))
            return false;
        vecWarningCode.push_back(n);
    }

    // Three fields are skipped, then a one-byte count of supply entries, each a two-byte type, a
    // one-byte length and its data.
    unsigned long supplyCount = 0;
    if (!c.skip(1) || !c.skip(2) || !c.skip(2) || !c.number(1, supplyCount))
        return false;
    for (unsigned long i = 0; i < supplyCount; ++i) {
        unsigned long type = 0;
        if (!c.number(2, type) || !c.number(1, n) || !c.bytes(n, p))
            return false;
        setSuppliesData(type, p, n);
    }
    return true;
}

bool StatusDecoder::parseRecvBufKz(const unsigned char* buf, unsigned long len)
{
    // A null buffer or one shorter than 40 bytes returns true with nothing decoded.
    if (!buf || len < kKZMinLength)
        return true;
    const unsigned long count = buf[kKZItemCountOffset];
    const bool tool = m_kind == ProgramKind::Tool;

    unsigned long pos = kKZFirstItemOffset;
    for (unsigned long item = 0; item < count; ++item) {
        // pos + 3 <= len holds here: checked before the first item and after each one.
        const unsigned long type = (static_cast<unsigned long>(buf[pos]) << 8) | buf[pos + 1];
        const unsigned long d = buf[pos + 2];
        const unsigned long dataPos = pos + kItemHeaderSize;
        const unsigned char* data = buf + dataPos;
        // Compared as d against the room left, so no sum can wrap; dataPos is at most len here
        // because pos + 3 <= len.
        const bool dataFits = d <= len - dataPos;
        unsigned long next = dataPos;  // items that are not understood do not skip their data

        if (type == kItemErrorCode || type == kItemWarningCode) {
            if (!dataFits)
                return false;
            const unsigned long code = byteToDWORD(data, d);
            const bool isError = type == kItemErrorCode;
            (isError ? vecErrorCode : vecWarningCode).push_back(code);
            if (tool) {
                // For the tool the count becomes 1 when either of the first two code bytes is
                // nonzero, else 0; a later item of the same type overwrites it.
                const bool present = (d >= 1 && data[0] != 0) || (d >= 2 && data[1] != 0);
                (isError ? nErrorCount : nWarningCount) = present ? 1 : 0;
            }
            next = dataPos + d;
        } else if (!tool && type == kItemDeviceState) {
            if (!dataFits)
                return false;
            dwStatus = byteToDWORD(data, d);
            byStatus = d > 0 ? data[0] : 0;
            next = dataPos + d;
        } else if (!tool && type == kItemActivity) {
            if (!dataFits)
                return false;
            if (d == 1) {
                // Only an activity value outside 1 to 3 changes anything, resetting both status
                // fields to 0.
                if (data[0] < 1 || data[0] > 3) {
                    byStatus = 0;
                    dwStatus = 0;
                }
                next = dataPos + d;
            }
        } else if (tool && (type == kItemDeviceState || type == kItemActivity) && d == 1) {
            if (!dataFits)
                return false;
            static const unsigned char kStateValues[] = {3, 4, 5, 12};     // v = 1..4
            static const unsigned char kActivityValues[] = {10, 8, 9};     // v = 1..3
            const unsigned char v = data[0];
            const unsigned char* values = type == kItemDeviceState ? kStateValues : kActivityValues;
            const unsigned long valueCount = type == kItemDeviceState ? 4 : 3;
            // Values outside the table leave the status as it was; a device state item with value
            // 2 sets both status fields to 4.
            if (v >= 1 && v <= valueCount) {
                byStatus = values[v - 1];
                dwStatus = values[v - 1];
            }
            next = dataPos + d;
        } else if (tool && type == kItemSupplyLevel) {
            if (!dataFits)
                return false;
            // Only the third data byte is kept; shorter data leaves the level unchanged.
            if (d >= 3)
                dwRemainingToner = data[2];
            next = dataPos + d;
        }

        pos = next;
        // Ends the walk when fewer than three bytes remain for the next item header, even if the
        // count promised more items.
        if (pos > len || kItemHeaderSize > len - pos)
            break;
    }
    return true;
}
