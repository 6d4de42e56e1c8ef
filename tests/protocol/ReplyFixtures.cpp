/*
 * Builds byte-exact NPA reply frames and payloads for the protocol tests, writing every multi-byte
 * integer big-endian through Be16 and Be32. NpaReply lays out the 29-byte reply header, appends
 * the payload and then calls FixCrc, so a caller that edits a frame afterwards has to call FixCrc
 * again. KZPayload and BuildKZ accept declared counts and lengths apart from the real ones, so
 * parsers can be fed inconsistent input. BuildStandard and BuildKZ both start with kDecoderPrefix
 * zero bytes.
 */
#include "ReplyFixtures.h"

#include "npa.h"

namespace ReplyFixtures {

QByteArray Be16(quint16 v)
{
    QByteArray out;
    out.append(char(v >> 8));
    out.append(char(v & 0xFF));
    return out;
}

QByteArray Be32(quint32 v)
{
    // High half first: 0x12345678 becomes 12 34 56 78.
    return Be16(quint16(v >> 16)) + Be16(quint16(v & 0xFFFF));
}

QByteArray BuildStandard(const StandardReply& r)
{
    QByteArray out(kDecoderPrefix, '\0');
    out.append(char(0x01));                 // unused
    out.append(Be16(0x0001));               // unused
    out.append(Be16(0x0002));               // unused
    for (const QByteArray* text : {&r.vendor, &r.product, &r.serial}) {
        // Each text is a 2-byte length followed by its bytes; the one-byte counts written with
        // char(...) below keep only their low 8 bits.
        out.append(Be16(quint16(text->size())));
        out.append(*text);
    }
    out.append(Be16(0));                    // unused
    out.append(char(r.status));
    out.append(char(r.firmware.size()));
    out.append(r.firmware);
    out.append(char(r.reserved.size()));
    out.append(r.reserved);
    out.append(char(r.errors.size()));
    for (quint16 code : r.errors)
        out.append(Be16(code));
    out.append(char(r.warnings.size()));
    for (quint16 code : r.warnings)
        out.append(Be16(code));
    out.append(char(0));
    out.append(Be16(0));
    out.append(Be16(0));
    out.append(char(r.supplies.size()));
    for (const SupplyItem& item : r.supplies) {
        out.append(Be16(item.type));
        out.append(char(item.data.size()));
        out.append(item.data);
    }
    return out;
}

QByteArray KZPayload(const QVector<KZItem>& items, int declaredCount)
{
    QByteArray out;
    // A negative declaredCount writes the real item count; any other value is written as given, so
    // the count may disagree with the items that follow.
    out.append(char(declaredCount < 0 ? items.size() : declaredCount));
    for (const KZItem& item : items) {
        out.append(Be16(item.type));
        // The same rule applies per item: a non-negative declaredLength can claim more or fewer
        // bytes than item.data holds.
        out.append(char(item.declaredLength < 0 ? item.data.size() : item.declaredLength));
        out.append(item.data);
    }
    return out;
}

void FixCrc(QByteArray& frame)
{
    // Frames of 8 bytes or fewer have nothing after the CRC field to cover and are left as they
    // are.
    if (frame.size() <= 8)
        return;
    // The CRC covers offsets 8 up to 254 at most: a 300-byte frame gets the CRC of 247 bytes, and
    // bytes 255 onward are not covered.
    const int end = qMin(frame.size(), 255);
    unsigned char crc[4];
    NPA::GetCRC(reinterpret_cast<const unsigned char*>(frame.constData()) + 8,
                static_cast<unsigned long>(end - 8), crc);
    frame.replace(4, 4, reinterpret_cast<const char*>(crc), 4);
}

QByteArray NpaReply(const QByteArray& sn, const QByteArray& payload, quint8 result, quint8 kind)
{
    QByteArray frame("VMCS");
    frame.append(QByteArray(4, '\0'));      // CRC, filled below
    // Sequence number at offsets 8..11: longer input is cut to 4 bytes, shorter input is padded
    // with zeros.
    frame.append(sn.left(4).leftJustified(4, '\0'));
    frame.append(QByteArray(4, '\0'));
    // The length counts the bytes from offset 18 to the end, which is 11 header bytes (18..28)
    // plus the payload, so an empty payload gives 11 and a 29-byte frame.
    frame.append(Be16(quint16(11 + payload.size())));
    frame.append(char(kind));
    frame.append(char(0xA1));
    frame.append(char(0x01));
    frame.append(QByteArray::fromHex("01000501"));
    frame.append('V');
    frame.append(char(0x00));
    frame.append(char(0x01));
    // Result byte at offset 28; the payload starts at 29.
    frame.append(char(result));
    frame.append(payload);
    FixCrc(frame);
    return frame;
}

QByteArray BuildKZ(const QVector<KZItem>& items, int declaredCount)
{
    // The reply carries a zero sequence number.
    return QByteArray(kDecoderPrefix, '\0')
           + NpaReply(QByteArray(4, '\0'), KZPayload(items, declaredCount));
}

}  // namespace ReplyFixtures
