// Status replies of an emulated printer: the standard layout and the NPA reply frame
// of the KZ family, as a printer sends them (without the 7 bytes the service puts in
// front before decoding).
#pragma once

#include "EmulatedPrinterStatus.h"

#include <QByteArray>

class PrinterReplyBuilder
{
public:
    // Standard layout: identity texts, device state, firmware, errors, warnings and the
    // supply items (cartridge serial, toner type, remaining toner, counters).
    static QByteArray StandardReply(const EmulatedPrinterStatus& status, const QString& serial);

    // NPA reply frame: magic, CRC over bytes 8..end, the sequence number sn (4 bytes as
    // sent in the request), result byte (1 when refused), items 6, 7, 9, 12 and 29.
    static QByteArray KZReply(const EmulatedPrinterStatus& status, const QByteArray& sn);

    // Device state code of the standard layout for a state name; 0 (ready) when unknown.
    static quint8 StandardStateCode(const QString& state);
};
