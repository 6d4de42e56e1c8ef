// Printer replies for tests, built by the simulator's reply builders (the same bytes
// the simulated printers send): the standard status layout and KZ status replies in
// NPA frames, each as the decoder buffer (seven leading bytes, then the reply), and
// the means to damage them on purpose (declared counts and lengths, a stale CRC).
#pragma once

#include "FileContract.h"

#include <QByteArray>
#include <QVector>

namespace ReplyFixtures {

constexpr int kDecoderPrefix = FileContract::kReplyPrefix;

struct SupplyItem
{
    quint16 type = 0;
    QByteArray data;
};

struct StandardReply
{
    QByteArray vendor = "Varnik";
    QByteArray product = "KL3310";
    QByteArray serial = "SN0001";
    quint8 status = 0;
    QByteArray firmware = "1.0.2";
    QByteArray reserved;           // the unused block after the firmware version
    QVector<quint16> errors;
    QVector<quint16> warnings;
    QVector<SupplyItem> supplies;
};

// The standard layout behind seven zero bytes.
QByteArray BuildStandard(const StandardReply& reply);

struct KZItem
{
    quint16 type = 0;
    QByteArray data;
    int declaredLength = -1;  // data length byte; -1: the size of data
};

// The item block of a KZ payload: count byte followed by the items.
QByteArray KZPayload(const QVector<KZItem>& items, int declaredCount = -1);

// A complete NPA reply frame: header with the given sequence number and kind byte,
// result byte, payload; the length field and the CRC (over offsets 8 .. min(len,255))
// match the frame.
QByteArray NpaReply(const QByteArray& sn, const QByteArray& payload, quint8 result = 0,
                    quint8 kind = 0x70);

// Recomputes the CRC field of a frame the way the reply check covers it.
void FixCrc(QByteArray& frame);

// A KZ status reply as the decoder sees it: seven zero bytes and an NPA reply frame
// whose payload is the item block.
QByteArray BuildKZ(const QVector<KZItem>& items, int declaredCount = -1);

// The reply of a KZ network printer to a status request, as it arrives: a single
// frame that echoes the request's sequence number and carries item 6 (device state)
// and item 29 (toner level, per cent). size pads the frame with zero bytes up to that
// length (the length field and the CRC cover the padding); result is the result byte.
QByteArray KZDatagram(const QByteArray& request, unsigned char stateValue, int size = 0,
                      unsigned char result = 0, unsigned char toner = 42);

QByteArray Be16(quint16 v);
QByteArray Be32(quint32 v);

}  // namespace ReplyFixtures
