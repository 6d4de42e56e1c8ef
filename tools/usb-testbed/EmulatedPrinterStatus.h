// What an emulated printer reports: its state, error and warning codes, toner level and
// identity texts, plus the faults of its transport. Filled from key=value control text.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

enum class PrinterFamily
{
    Standard,  // status in the standard layout
    KZ         // status items inside an NPA reply frame
};

// Parses "std" or "kz" (any case); false for anything else.
bool ParsePrinterFamily(const QString& text, PrinterFamily* family);

struct EmulatedPrinterStatus
{
    QString strState = QStringLiteral("ready");  // ready|initializing|busy|canceling|printing|scanning|copying|report
    QList<quint16> listErrors;
    QList<quint16> listWarnings;
    quint32 iToner = 5000;  // standard: hundredths of a per cent; KZ: per cent
    bool bTonerGiven = false;
    QString strSerial;
    QString strVendor = QStringLiteral("Varnik");
    QString strProduct = QStringLiteral("Laser Printer");
    QString strFirmware = QStringLiteral("1.0.0");
    bool bPresent = true;        // false: unplugged
    bool bShortReply = false;    // answer with 7 bytes only
    bool bRefuse = false;        // KZ: reply frame with result byte 1
    bool bStall = false;         // printer requests end in a stall
    bool bNoDevice = false;      // printer requests fail as if the device vanished mid-transfer
    bool bClaimBusy = false;     // interface 0 is held by someone else
    bool bDriverBound = false;   // a kernel driver is bound to interface 0

    // Applies the key=value lines of a control file over the current values; unknown
    // keys and malformed values are ignored. Missing keys keep their values.
    void ApplyControlText(const QByteArray& text);

    // Toner value for the family when the control text gave none: 50 %.
    quint32 TonerFor(PrinterFamily family) const;
};
