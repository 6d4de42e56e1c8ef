/*
 * Checks NPA command frames and builds the KZ status reply. statusReply chooses the result,
 * statusPayload packs the items through BigEndianWriter, and frame wraps any payload in the
 * 28-byte header. frame fills in the length field and the CRC last, once every byte after the CRC
 * is in place. parseCommand and isStatusRequest handle incoming frames and use the same crc helper
 * as frame.
 */
#include "NpaReplyBuilder.h"

#include "BigEndianWriter.h"

#include <zlib.h>

namespace {

using W = BigEndianWriter;

const char kMagic[4] = {'V', 'M', 'C', 'S'};
const unsigned char kStatusCode[4] = {0x01, 0x00, 0x05, 0x01};

unsigned byteAt(const QByteArray& b, int i)
{
    return static_cast<unsigned char>(b.at(i));
}

// A code up to 0xFFFF takes two bytes and a larger one takes four, high half first: 0x1234 gives
// 12 34, and 0x12345 gives 00 01 23 45.
QByteArray codeData(unsigned long code)
{
    QByteArray d;
    if (code > 0xFFFF) {
        W::put16(d, (code >> 16) & 0xFFFF);
    }
    W::put16(d, code & 0xFFFF);
    return d;
}

}  // namespace

QByteArray NpaReplyBuilder::crc(const QByteArray& data)
{
    // Seeding with crc32(0, Z_NULL, 0) gives zlib's initial value, so the result is the plain
    // CRC-32 of data.
    const uLong value = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.constData()),
                              static_cast<uInt>(data.size()));
    QByteArray out;
    W::put32(out, value);
    return out;
}

bool NpaReplyBuilder::parseCommand(const QByteArray& frame, QByteArray* sn, QByteArray* code)
{
    if (frame.size() < kHeaderSize || !frame.startsWith(QByteArray(kMagic, 4)))
        return false;
    // Bytes 16 and 17 hold the frame length minus the 18 bytes up to and including them, so a
    // frame with extra or missing bytes fails here.
    const int lengthField = static_cast<int>(byteAt(frame, 16) << 8 | byteAt(frame, 17));
    if (lengthField != frame.size() - 18)
        return false;
    // Unlike frame(), this check covers every byte from 8 to the end, whatever the frame's length.
    if (crc(frame.mid(8)) != frame.mid(4, 4))
        return false;
    if (sn)
        *sn = frame.mid(8, 4);
    if (code)
        *code = frame.mid(21, 4);
    return true;
}

bool NpaReplyBuilder::isStatusRequest(const QByteArray& frame, QByteArray* sn)
{
    QByteArray code;
    return parseCommand(frame, sn, &code) && byteAt(frame, 18) == 0x50
        && code == QByteArray(reinterpret_cast<const char*>(kStatusCode), 4);
}

QByteArray NpaReplyBuilder::statusPayload(const SimPrinterConfig& cfg)
{
    QByteArray items;
    int count = 0;
    W::putItem(items, ItemDeviceState, QByteArray(1, static_cast<char>(cfg.kzStateValue())));
    ++count;
    const int activity = cfg.kzActivityValue();
    W::putItem(items, ItemActivity,
            activity >= 0 ? QByteArray(1, static_cast<char>(activity)) : QByteArray());
    ++count;

    const unsigned long toner = cfg.tonerFor(SimFamily::KZ);
    // The level data is two zero bytes followed by the toner byte. A toner value of 300 is capped
    // to 255, and levelItemSize is 3 + 3 = 6.
    QByteArray level(2, '\0');
    W::put8(level, toner > 0xFF ? 0xFF : static_cast<unsigned>(toner));
    const int levelItemSize = 3 + level.size();

    // Everything must fit one frame: header, result, count, items.
    auto room = [&]() { return kMaxSingleFrame - (kHeaderSize + 2 + items.size() + levelItemSize); };
    // An empty list still yields one item carrying code 0. Otherwise codes are added in order
    // until the next one would not fit, with room() always keeping back the supply item's space.
    // The remaining codes are dropped without error.
    auto putCodes = [&](unsigned type, const std::vector<unsigned long>& codes) {
        if (codes.empty()) {
            W::putItem(items, type, codeData(0));
            ++count;
            return;
        }
        for (unsigned long c : codes) {
            const QByteArray d = codeData(c);
            if (room() < 3 + d.size())
                break;
            W::putItem(items, type, d);
            ++count;
        }
    };
    putCodes(ItemError, cfg.errors);
    putCodes(ItemWarning, cfg.warnings);
    W::putItem(items, ItemSupplyLevel, level);
    ++count;

    QByteArray payload;
    // The count fits in one byte and is written last, once it is known which codes fit.
    W::put8(payload, static_cast<unsigned>(count));
    return payload + items;
}

QByteArray NpaReplyBuilder::frame(const QByteArray& sn, unsigned char result, const QByteArray& payload,
                                  unsigned char kind)
{
    QByteArray out(kMagic, 4);
    out.append(QByteArray(4, '\0'));                       // CRC, filled in below
    out.append((sn + QByteArray(4, '\0')).left(4));
    out.append(QByteArray(4, '\0'));
    const int total = kHeaderSize + 1 + payload.size();
    // For example, a refuse reply with its single payload byte is 30 bytes long, so this field
    // carries 12.
    W::put16(out, static_cast<unsigned long>(total - 18) & 0xFFFF);
    W::put8(out, kind);
    W::put8(out, 0xA1);
    W::put8(out, 0x01);
    out.append(reinterpret_cast<const char*>(kStatusCode), 4);
    W::put8(out, 'V');
    W::put8(out, 0x00);
    W::put8(out, 0x01);
    W::put8(out, result);
    out.append(payload);
    // The CRC covers bytes 8 up to at most byte 255, so the tail of a longer frame lies outside
    // it.
    const int crcEnd = out.size() < kMaxSingleFrame ? out.size() : kMaxSingleFrame;
    out.replace(4, 4, crc(out.mid(8, crcEnd - 8)));
    return out;
}

QByteArray NpaReplyBuilder::statusReply(const QByteArray& sn, const SimPrinterConfig& cfg)
{
    // The refuse reply's payload is a single zero byte, which reads as an item count of zero.
    if (cfg.reply == SimReplyMode::Refuse)
        return frame(sn, 1, QByteArray(1, '\0'));
    return frame(sn, 0, statusPayload(cfg));
}
