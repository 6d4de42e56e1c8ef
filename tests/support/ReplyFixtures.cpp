/*
 * Builds the reply bytes that tests feed to the decoder. BuildStandard copies a StandardReply into
 * the standard builder's fields. A KZ reply is built in steps: KZPayload writes the count byte and
 * the items, NpaReply wraps them in a frame, and BuildKZ adds the decoder prefix in front. A test
 * can damage a reply on purpose with a false count, a false item length, or by editing a built
 * frame and then calling FixCrc. KZDatagram returns the bare network frame, without the prefix.
 */
#include "FileContract.h"
#include "ReplyFixtures.h"

#include "BigEndianWriter.h"
#include "NpaReplyBuilder.h"
#include "StandardReplyBuilder.h"

namespace ReplyFixtures {

QByteArray Be16(quint16 v)
{
    QByteArray out;
    BigEndianWriter::put16(out, v);
    return out;
}

QByteArray Be32(quint32 v)
{
    QByteArray out;
    BigEndianWriter::put32(out, v);
    return out;
}

QByteArray BuildStandard(const StandardReply& r)
{
    StandardReplyBuilder::Fields f;
    f.vendor = r.vendor;
    f.product = r.product;
    f.serial = r.serial;
    f.state = r.status;
    f.firmware = r.firmware;
    f.deviceInfo = r.reserved;
    f.errors.assign(r.errors.begin(), r.errors.end());
    f.warnings.assign(r.warnings.begin(), r.warnings.end());
    for (const SupplyItem& item : r.supplies)
        f.supplies.push_back({item.type, item.data});
    return FileContract::withReplyPrefix(StandardReplyBuilder::body(f));
}

QByteArray KZPayload(const QVector<KZItem>& items, int declaredCount)
{
    QByteArray out;
    // A negative declaredCount means the real number of items; any other value is written as
    // given, even when it disagrees with the items.
    BigEndianWriter::put8(out, static_cast<unsigned long>(declaredCount < 0 ? items.size() : declaredCount));
    for (const KZItem& item : items) {
        BigEndianWriter::putItem(out, item.type, item.data);
        // A length byte that does not match the data, for tests of damaged replies.
        if (item.declaredLength >= 0)
            out[out.size() - item.data.left(0xFF).size() - 1] = static_cast<char>(item.declaredLength);
    }
    return out;
}

void FixCrc(QByteArray& frame)
{
    // A frame of 8 bytes or fewer has nothing after its CRC field, so it stays as it is.
    if (frame.size() <= 8)
        return;
    const int end = qMin(frame.size(), int(NpaReplyBuilder::kMaxSingleFrame));
    // Bytes 4 to 7 receive the CRC of the bytes from offset 8 up to kMaxSingleFrame, so any tail
    // beyond that limit is left out. For example, a 20-byte frame gets the CRC of its 12 bytes
    // from offset 8.
    frame.replace(4, 4, NpaReplyBuilder::crc(frame.mid(8, end - 8)));
}

QByteArray NpaReply(const QByteArray& sn, const QByteArray& payload, quint8 result, quint8 kind)
{
    return NpaReplyBuilder::frame(sn, result, payload, kind);
}

QByteArray BuildKZ(const QVector<KZItem>& items, int declaredCount)
{
    // Four zero bytes act as the sequence number, and the result and kind bytes take NpaReply's
    // defaults.
    return FileContract::withReplyPrefix(NpaReply(QByteArray(4, '\0'), KZPayload(items, declaredCount)));
}

QByteArray KZDatagram(const QByteArray& request, unsigned char stateValue, int size, unsigned char result,
                      unsigned char toner)
{
    QByteArray payload = KZPayload({{NpaReplyBuilder::ItemDeviceState, QByteArray(1, char(stateValue))},
                                    {NpaReplyBuilder::ItemSupplyLevel, QByteArray(2, '\0') + char(toner)}});
    // unpadded counts the header, one byte and the payload. A size at or below it, such as the
    // default 0, adds no padding.
    const int unpadded = NpaReplyBuilder::kHeaderSize + 1 + payload.size();
    if (size > unpadded)
        payload += QByteArray(size - unpadded, '\0');
    // The bytes at offsets 8 to 11 of the request are echoed; a request shorter than 12 bytes
    // yields a shorter or empty sequence number.
    return NpaReplyBuilder::frame(request.mid(8, 4), result, payload, NpaReplyBuilder::kSingleFrame);
}

}  // namespace ReplyFixtures
