/*
 * Turns a simulator printer configuration into standard-layout reply bytes. fields() maps the
 * configuration to a Fields record and adds fixed counters. body(Fields) writes that record
 * through BigEndianWriter, with length-prefixed texts and count-prefixed code and supply lists.
 * datagram() puts the network header in front of body(cfg). request() and isRequest() recognise
 * the one fixed query by exact byte comparison.
 */
#include "StandardReplyBuilder.h"

#include "BigEndianWriter.h"

namespace {

using W = BigEndianWriter;

void putText16(QByteArray& out, const QByteArray& text)
{
    // Cut to 65535 bytes so the 2-byte length always matches what follows; a 70000-byte text sends
    // only its first 65535 bytes.
    const QByteArray t = text.left(0xFFFF);
    W::put16(out, static_cast<unsigned long>(t.size()));
    out.append(t);
}

void putText8(QByteArray& out, const QByteArray& text)
{
    // Same rule with a 1-byte length: at most 255 bytes go out.
    const QByteArray t = text.left(0xFF);
    W::put8(out, static_cast<unsigned>(t.size()));
    out.append(t);
}

void putCodes(QByteArray& out, const std::vector<unsigned long>& codes)
{
    // One count byte, then 2 bytes per code: codes that do not fit 16 bits are left out.
    std::vector<unsigned long> fitting;
    // The kept list is also capped at 255 codes so that the count fits its byte; kept codes stay
    // in input order.
    for (unsigned long c : codes)
        if (c <= 0xFFFF && fitting.size() < 255)
            fitting.push_back(c);
    W::put8(out, static_cast<unsigned>(fitting.size()));
    for (unsigned long c : fitting)
        W::put16(out, c);
}

// A 4-byte big-endian value, used as the payload of a counter supply item.
QByteArray be32(unsigned long v)
{
    QByteArray b;
    W::put32(b, v);
    return b;
}

}  // namespace

QByteArray StandardReplyBuilder::request()
{
    static const unsigned char kRequest[15] = {0xA5, 0x00, 0x0C, 0x50, 0xE0, 0x74, 0x08, 0x03,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    return QByteArray(reinterpret_cast<const char*>(kRequest), sizeof kRequest);
}

bool StandardReplyBuilder::isRequest(const QByteArray& datagram)
{
    // Only an exact byte-for-byte copy of the 15-byte request matches; a datagram with any extra
    // or missing byte does not.
    return datagram == request();
}

QByteArray StandardReplyBuilder::body(const SimPrinterConfig& cfg)
{
    return body(fields(cfg));
}

StandardReplyBuilder::Fields StandardReplyBuilder::fields(const SimPrinterConfig& cfg)
{
    Fields f;
    f.vendor = cfg.vendor;
    f.product = cfg.product;
    f.serial = cfg.serial;
    f.state = cfg.standardStateByte();
    f.firmware = cfg.firmware;
    f.errors = cfg.errors;
    f.warnings = cfg.warnings;
    // The supply serial is "TNR-" plus at most 32 serial bytes, and the toner value is the
    // configuration's value for the standard family. The counters derive from kPages and kPrints,
    // e.g. OPC rotation 12340 and print dots 1234000.
    f.supplies = {
        {SupplySerial, QByteArrayLiteral("TNR-") + cfg.serial.left(32)},
        {TonerType, QByteArray(1, '\x01')},
        {RemainingToner, be32(cfg.tonerFor(SimFamily::Standard))},
        {WasteToner, be32(0)},
        {OPCRotation, be32(kPages * 10)},
        {NumberOfPages, be32(kPages)},
        {NumberOfPrint, be32(kPrints)},
        {PrintDotsCount, be32(kPages * 1000)},
        {PrinterNumOfPages, be32(kPages)},
        {PrinterNumOfPrint, be32(kPrints)},
    };
    return f;
}

QByteArray StandardReplyBuilder::body(const Fields& f)
{
    QByteArray out;
    W::put8(out, 0x01);   // layout version
    W::put16(out, 0);     // reserved
    W::put16(out, 0);     // reserved
    putText16(out, f.vendor);
    putText16(out, f.product);
    putText16(out, f.serial);
    W::put16(out, 0);     // reserved
    W::put8(out, f.state);
    putText8(out, f.firmware);
    putText8(out, f.deviceInfo);
    putCodes(out, f.errors);
    putCodes(out, f.warnings);
    // Three more unused fields, of 1, 2 and 2 bytes, sit between the code lists and the supply
    // count.
    W::put8(out, 0);
    W::put16(out, 0);
    W::put16(out, 0);
    // One count byte: supplies beyond 255 are left out.
    const size_t count = f.supplies.size() < 255 ? f.supplies.size() : 255;
    W::put8(out, static_cast<unsigned long>(count));
    for (size_t i = 0; i < count; ++i)
        W::putItem(out, f.supplies[i].type, f.supplies[i].data);
    return out;
}

QByteArray StandardReplyBuilder::datagram(const SimPrinterConfig& cfg)
{
    // The body is built first because the header carries its size: a 120-byte body gives the
    // length bytes 0x00 0x78, and the 7 header bytes are not counted.
    const QByteArray b = body(cfg);
    QByteArray out;
    // Header: reply marker, body length, and the request's command bytes.
    W::put8(out, 0xA5);
    W::put16(out, static_cast<unsigned long>(b.size()) & 0xFFFF);
    W::put8(out, 0x50);
    W::put8(out, 0xE0);
    W::put8(out, 0x74);
    W::put8(out, 0x08);
    return out + b;
}
