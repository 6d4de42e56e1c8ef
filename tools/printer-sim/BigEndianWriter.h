// Appends big-endian numbers to a byte array, as the printer replies carry them.
#pragma once

#include <QByteArray>

class BigEndianWriter
{
public:
    static void put8(QByteArray& out, unsigned long v) { out.append(static_cast<char>(v & 0xFF)); }
    static void put16(QByteArray& out, unsigned long v)
    {
        put8(out, v >> 8);
        put8(out, v);
    }
    static void put32(QByteArray& out, unsigned long v)
    {
        put16(out, v >> 16);
        put16(out, v);
    }
    // An item of both reply layouts: 2-byte type, 1-byte data length, data (at most 255 bytes).
    static void putItem(QByteArray& out, unsigned long type, const QByteArray& data)
    {
        const QByteArray d = data.left(0xFF);
        put16(out, type);
        put8(out, static_cast<unsigned long>(d.size()));
        out.append(d);
    }
};
