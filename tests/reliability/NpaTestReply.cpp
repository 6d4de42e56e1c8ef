/*
 * Builds a status reply frame for tests: a fixed header that echoes bytes 8 to 11 of the request,
 * a two-byte big-endian length, fixed item bytes around the result, state and toner bytes, then
 * optional zero padding. The CRC goes into bytes 4 to 7 last, because it covers the length written
 * just before it.
 */
#include "NpaTestReply.h"

#include "npa.h"

#include <QtGlobal>

QByteArray NpaTestReply::build(const QByteArray& request, unsigned char stateValue, int size, unsigned char result,
                               unsigned char toner)
{
    QByteArray frame("VMCS");
    frame += QByteArray(4, '\0');
    // A request shorter than 12 bytes is zero-filled here, so every later offset stays fixed.
    frame += request.mid(8, 4).leftJustified(4, '\0', true);
    frame += QByteArray(4, '\0');
    frame += QByteArray(2, '\0');  // length, below
    frame += QByteArray::fromHex("52a101" "01000501" "560001");
    frame += static_cast<char>(result);
    frame += QByteArray::fromHex("02" "000601") + static_cast<char>(stateValue);
    frame += QByteArray::fromHex("001d03" "0000") + static_cast<char>(toner);
    if (frame.size() < size)
        frame += QByteArray(size - frame.size(), '\0');
    // The length counts the bytes after offset 18 and is capped to fit two bytes; a frame padded
    // to 60 bytes gives 42.
    const int length = qMin(frame.size() - 18, 0xFFFF);
    frame[16] = static_cast<char>(length >> 8);
    frame[17] = static_cast<char>(length & 0xFF);
    unsigned char crc[4];
    // A 2048-byte frame is checked only over bytes 8 to 254, so 247 bytes.
    const int end = qMin(frame.size(), 255);  // a reply's CRC covers offsets 8 to 254 at most
    NPA::GetCRC(reinterpret_cast<const unsigned char*>(frame.constData()) + 8, static_cast<unsigned long>(end - 8), crc);
    frame.replace(4, 4, reinterpret_cast<const char*>(crc), 4);
    return frame;
}
