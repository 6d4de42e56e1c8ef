// NPA frames as a KZ printer sees them: checks an incoming command frame and builds
// the reply frame with the status items.
//
// Frame header (big-endian): 0 "VMCS", 4 CRC-32 (zlib) of bytes 8..end (a reply:
// 8..min(length, 255)), 8 sequence number, 12 zero, 16 length - 18, 18 kind,
// 19 0xA1, 20 protocol type, 21 four command code bytes, 25 'V' 0x00 0x01.
// A command's payload starts at 28; a reply has its result byte at 28 and its
// payload at 29. The status payload is an item count followed by items of
// type (2 bytes), data length (1 byte) and data.
#pragma once

#include "SimPrinterConfig.h"

#include <QByteArray>

class NpaReplyBuilder
{
public:
    static constexpr int kHeaderSize = 28;
    static constexpr int kMaxSingleFrame = 255;

    enum Item : unsigned {
        ItemDeviceState = 6,
        ItemActivity = 7,
        ItemError = 9,
        ItemWarning = 12,
        ItemSupplyLevel = 29
    };

    // CRC-32 of data, most significant byte first.
    static QByteArray crc(const QByteArray& data);

    // True when frame is a well-formed command frame (magic, length field, CRC).
    // sn receives its sequence number bytes, code its four command code bytes.
    static bool parseCommand(const QByteArray& frame, QByteArray* sn, QByteArray* code = nullptr);
    // A command frame with command code 01 00 05 01 (status items).
    static bool isStatusRequest(const QByteArray& frame, QByteArray* sn);

    // Status payload: item count, then items 6, 7, 9 (one per error, or one with
    // code 0), 12 (likewise for warnings) and 29 (toner level in per cent).
    static QByteArray statusPayload(const SimPrinterConfig& cfg);

    // Kind byte of a reply frame that is complete in itself.
    static constexpr unsigned char kSingleFrame = 0x52;

    // A reply frame echoing sn (4 bytes; missing bytes are zero) with the given kind
    // byte; the length field and the CRC match the frame.
    static QByteArray frame(const QByteArray& sn, unsigned char result, const QByteArray& payload,
                            unsigned char kind = kSingleFrame);

    // The reply to a status request: result 1 and no payload when cfg says refuse.
    static QByteArray statusReply(const QByteArray& sn, const SimPrinterConfig& cfg);
};
