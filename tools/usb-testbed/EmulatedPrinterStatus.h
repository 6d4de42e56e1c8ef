// What an emulated USB printer reports and how its transport behaves, read from the
// key=value text of a control file: the keys of the network simulator (state, errors,
// warnings, toner, serial, vendor, product, firmware, reply) plus the USB ones:
//   present=0|1           0: unplugged (the device leaves the bus)
//   transfer=stall        printer requests end in a stall
//   transfer=nodevice     printer requests fail as if the device vanished mid-transfer
//   transfer=silent       printer requests are never answered (until the host cancels them)
//   claim=busy            interface 0 is held by someone else
//   driver=1              a kernel driver is bound to interface 0 (a claim is then refused)
#pragma once

#include "SimPrinterConfig.h"

#include <QByteArray>
#include <QString>

// Parses "std" or "kz" (any case); false for anything else.
bool ParsePrinterFamily(const QString& text, SimFamily* family);

struct EmulatedPrinterStatus
{
    SimPrinterConfig config;     // status contents, shared with the network simulator
    bool bPresent = true;
    bool bStall = false;
    bool bNoDevice = false;
    bool bSilent = false;
    bool bClaimBusy = false;
    bool bDriverBound = false;

    // The status a control text describes; the reply's serial number is usbSerial
    // unless the text sets serial=.
    static EmulatedPrinterStatus FromControlText(const QByteArray& text, const QByteArray& usbSerial);
};
