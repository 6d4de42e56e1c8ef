// The transports of a status query: ask the printer, return its reply's bytes as the
// decoder and the status file take them (a USB or KZ reply behind the 7-byte prefix, a
// standard network datagram as received). Nothing here decodes or publishes.
#pragma once

#include <QByteArray>
#include <QString>

namespace PrinterStatusQuery {

constexpr int kUsbReplyCapacity = 1024;

// One USB control transfer (the KZ family's vendor request, or the standard class
// request) to the printer that port names. 0, or UsbPrinterAccess's negative codes.
int AskUsb(const QString& port, bool kz, QByteArray* reply);
// The 15-byte status request as one datagram to UDP port 9300 of address. 0, or
// UdpPrinterSocket's negative codes (a reply below 8 bytes is no reply).
int AskNetwork(const QString& address, QByteArray* reply);
// An NPA status request to address; the reply must pass the frame check. 0, or negative.
int AskNetworkKz(const QString& address, QByteArray* reply);

const QByteArray& StandardStatusRequest();  // the 15-byte request of the standard family

}  // namespace PrinterStatusQuery
