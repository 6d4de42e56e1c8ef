// Builds a standard-layout status reply from a printer configuration.
//
// body(): the reply as a USB printer returns it to the 0xA1/0x33 request: unused
// bytes, vendor, product and serial texts with 2-byte lengths, device state,
// firmware text, error and warning code lists, and the supply items (supply serial,
// toner type, remaining toner and the other counters). All numbers big-endian.
// datagram(): the network reply: a 7-byte header followed by the body.
#pragma once

#include "SimPrinterConfig.h"

#include <QByteArray>

#include <vector>

class StandardReplyBuilder
{
public:
    // One supply item: 2-byte type, 1-byte data length, data (at most 255 bytes).
    struct Supply
    {
        unsigned type = 0;
        QByteArray data;
    };
    // Every field of the layout that a printer fills in.
    struct Fields
    {
        QByteArray vendor;
        QByteArray product;
        QByteArray serial;
        unsigned state = 0;              // device state byte
        QByteArray firmware;
        QByteArray deviceInfo;           // the text block after the firmware version
        std::vector<unsigned long> errors;
        std::vector<unsigned long> warnings;
        std::vector<Supply> supplies;
    };

    // The fixed 15-byte network status request.
    static QByteArray request();
    static bool isRequest(const QByteArray& datagram);

    static QByteArray body(const SimPrinterConfig& cfg);
    static QByteArray body(const Fields& fields);
    // The fields a simulated printer with this configuration reports.
    static Fields fields(const SimPrinterConfig& cfg);
    static QByteArray datagram(const SimPrinterConfig& cfg);

    // Supply item types of the layout.
    enum SupplyType : unsigned {
        SupplySerial = 0x0000,
        TonerType = 0x0001,
        RemainingToner = 0x1000,
        WasteToner = 0x1001,
        OPCRotation = 0x1002,
        NumberOfPages = 0x1003,
        NumberOfPrint = 0x1004,
        PrintDotsCount = 0x1100,
        PrinterNumOfPages = 0x1101,
        PrinterNumOfPrint = 0x1102
    };
    // Counter values the simulated printer reports besides the toner.
    static constexpr unsigned long kPages = 1234;
    static constexpr unsigned long kPrints = 1200;
};
