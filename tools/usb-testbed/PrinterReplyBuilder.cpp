/*
 * Encodes an emulated printer's status as raw reply bytes with local big-endian helpers.
 * StandardReply writes the standard layout with four supply items. KZReply builds an NPA frame
 * whose items carry state, activity, error, warning and toner values, then fills in the frame's
 * length and CRC. StandardStateCode and KZStateItems map the same state names to each family's
 * numbers.
 */
#include "PrinterReplyBuilder.h"

#include "npa.h"

namespace {

void AppendBE16(QByteArray& out, quint32 value)
{
    out.append(static_cast<char>((value >> 8) & 0xFF));
    out.append(static_cast<char>(value & 0xFF));
}

void AppendBE32(QByteArray& out, quint32 value)
{
    // High 16 bits first, then low, giving big-endian order.
    AppendBE16(out, value >> 16);
    AppendBE16(out, value & 0xFFFF);
}

// A text with a 2-byte length in front, cut to what a 16-bit length can announce.
void AppendText16(QByteArray& out, const QString& text)
{
    const QByteArray bytes = text.toUtf8().left(0xFFFF);
    AppendBE16(out, static_cast<quint32>(bytes.size()));
    out.append(bytes);
}

// A text with a 1-byte length in front.
void AppendText8(QByteArray& out, const QString& text)
{
    const QByteArray bytes = text.toUtf8().left(0xFF);
    out.append(static_cast<char>(bytes.size()));
    out.append(bytes);
}

void AppendCodes(QByteArray& out, const QList<quint16>& codes)
{
    // Lists longer than 255 codes are cut to their first 255 so the count fits one byte.
    const int count = qMin(codes.size(), 0xFF);
    out.append(static_cast<char>(count));
    for (int i = 0; i < count; ++i)
        AppendBE16(out, codes.at(i));
}

// One item: type (2 bytes), data length (1 byte), data.
void AppendItem(QByteArray& out, quint16 type, const QByteArray& data)
{
    AppendBE16(out, type);
    out.append(static_cast<char>(data.size()));
    out.append(data);
}

QByteArray BE32(quint32 value)
{
    QByteArray out;
    AppendBE32(out, value);
    return out;
}

// KZ device state (item 6) and activity (item 7) for a state name.
void KZStateItems(const QString& state, quint8* deviceState, quint8* activity)
{
    *deviceState = 1;
    *activity = 0;
    if (state == QLatin1String("initializing"))
        *deviceState = 2;
    else if (state == QLatin1String("busy"))
        *deviceState = 3;
    else if (state == QLatin1String("canceling") || state == QLatin1String("report"))
        *deviceState = 4;
    else if (state == QLatin1String("copying"))
        *activity = 1;
    else if (state == QLatin1String("printing"))
        *activity = 2;
    else if (state == QLatin1String("scanning"))
        *activity = 3;
}

}  // namespace

// Each known name has a fixed code, e.g. "report" gives 19; any other name, including an empty
// one, gives 0.
quint8 PrinterReplyBuilder::StandardStateCode(const QString& state)
{
    if (state == QLatin1String("initializing"))
        return 1;
    if (state == QLatin1String("busy"))
        return 2;
    if (state == QLatin1String("canceling"))
        return 3;
    if (state == QLatin1String("printing"))
        return 16;
    if (state == QLatin1String("scanning"))
        return 17;
    if (state == QLatin1String("copying"))
        return 18;
    if (state == QLatin1String("report"))
        return 19;
    return 0;
}

QByteArray PrinterReplyBuilder::StandardReply(const EmulatedPrinterStatus& status, const QString& serial)
{
    QByteArray out;
    out.append('\x01');      // reply kind
    AppendBE16(out, 0x0001); // layout version
    AppendBE16(out, 0);      // reserved
    AppendText16(out, status.strVendor);
    AppendText16(out, status.strProduct);
    // A serial set in the status overrides the serial argument, here and for the cartridge item.
    AppendText16(out, status.strSerial.isEmpty() ? serial : status.strSerial);
    AppendBE16(out, 0);      // reserved
    out.append(static_cast<char>(StandardStateCode(status.strState)));
    AppendText8(out, status.strFirmware);
    AppendText8(out, QString());  // no extra text
    AppendCodes(out, status.listErrors);
    AppendCodes(out, status.listWarnings);
    out.append('\0');
    AppendBE16(out, 0);
    AppendBE16(out, 0);

    // Cartridge serial: at most 32 bytes of the serial plus "-C", so "ABC" becomes "ABC-C".
    const QByteArray cartridge = (status.strSerial.isEmpty() ? serial : status.strSerial).toUtf8().left(32) + "-C";
    // The count byte 4 must match the four AppendItem calls that follow.
    out.append('\x04');  // supply items
    AppendItem(out, 0x0000, cartridge);
    AppendItem(out, 0x0001, QByteArray(1, '\x01'));
    AppendItem(out, 0x1000, BE32(status.TonerFor(PrinterFamily::Standard)));
    // A fixed page counter of 1234.
    AppendItem(out, 0x1101, BE32(1234));
    return out;
}

QByteArray PrinterReplyBuilder::KZReply(const EmulatedPrinterStatus& status, const QByteArray& sn)
{
    quint8 deviceState = 1;
    quint8 activity = 0;
    KZStateItems(status.strState, &deviceState, &activity);

    QByteArray items;
    int count = 0;
    AppendItem(items, 6, QByteArray(1, static_cast<char>(deviceState)));
    ++count;
    AppendItem(items, 7, QByteArray(1, static_cast<char>(activity)));
    ++count;
    // An empty list still sends one item carrying code 0, so each frame has at least one item 9
    // and one item 12. With no errors and no warnings the frame holds 5 items.
    const QList<quint16> errors = status.listErrors.isEmpty() ? QList<quint16>{0} : status.listErrors;
    for (quint16 code : errors) {
        QByteArray data;
        AppendBE16(data, code);
        AppendItem(items, 9, data);
        ++count;
    }
    const QList<quint16> warnings = status.listWarnings.isEmpty() ? QList<quint16>{0} : status.listWarnings;
    for (quint16 code : warnings) {
        QByteArray data;
        AppendBE16(data, code);
        AppendItem(items, 12, data);
        ++count;
    }
    // Item 29 payload: two zero bytes, then the toner level capped at one byte, so 300 becomes
    // 255.
    QByteArray level(2, '\0');
    level.append(static_cast<char>(qMin<quint32>(status.TonerFor(PrinterFamily::KZ), 0xFF)));
    AppendItem(items, 29, level);
    ++count;

    // Frame offsets: 0-3 magic, 4-7 CRC, 8-11 sequence, 12-15 zero, 16-17 length, then the header
    // bytes from 18 to 29 and the items from 30.
    QByteArray frame("VMCS");
    frame.append(4, '\0');                           // CRC, filled below
    // A sequence number shorter than 4 bytes is padded with zeros, and a longer one is cut to 4.
    frame.append(sn.left(4).leftJustified(4, '\0'));  // echoed sequence number
    frame.append(4, '\0');
    frame.append(2, '\0');                           // length, filled below
    frame.append('\x52');                            // reply, last frame
    frame.append('\xA1');
    frame.append('\x01');
    frame.append("\x01\x00\x05\x01", 4);
    frame.append('V');
    frame.append('\0');
    frame.append('\x01');
    frame.append(status.bRefuse ? '\x01' : '\0');     // result
    frame.append(static_cast<char>(qMin(count, 0xFF)));
    frame.append(items);

    // The length counts the bytes after offset 18: five items take 4+4+5+5+6 = 24 bytes, the frame
    // is 54 bytes long, and the field reads 36.
    const int lengthField = frame.size() - 18;
    frame[16] = static_cast<char>((lengthField >> 8) & 0xFF);
    frame[17] = static_cast<char>(lengthField & 0xFF);
    unsigned char crc[4];
    // The CRC covers bytes from offset 8 up to at most byte 255, so a 54-byte frame hashes 46
    // bytes. Its own slot at 4-7 lies outside that range, so it can be written afterwards.
    NPA::GetCRC(reinterpret_cast<const unsigned char*>(frame.constData()) + 8,
                static_cast<unsigned long>(qMin(frame.size(), 255) - 8), crc);
    frame.replace(4, 4, reinterpret_cast<const char*>(crc), 4);
    return frame;
}
