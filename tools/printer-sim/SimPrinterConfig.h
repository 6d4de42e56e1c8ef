// The state a simulated printer reports, read from its control file: key=value lines
// (state, errors, warnings, toner, silent, serial, vendor, product, firmware, reply,
// activity, print_hold_seconds). Unknown keys and malformed values are ignored and
// leave the default in place.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

enum class SimFamily
{
    Standard,  // answers the fixed 15-byte request with the standard layout
    KZ         // answers the NPA status frame with an NPA item reply
};

enum class SimReplyMode
{
    Normal,
    Short,   // a 7-byte datagram
    Refuse   // NPA reply with result byte 1 (KZ only)
};

class SimPrinterConfig
{
public:
    // State names accepted by state=, in the order of their standard device state bytes.
    static const QStringList& stateNames();

    // Parses the text of a control file. Warnings about ignored lines go to *problems.
    static SimPrinterConfig fromText(const QByteArray& text, QStringList* problems = nullptr);
    // Reads a control file; a missing or unreadable file gives the defaults.
    static SimPrinterConfig load(const QString& path, QStringList* problems = nullptr);

    // Standard-layout device state byte (0 ready ... 19 report).
    unsigned standardStateByte() const;
    // KZ device state item value (item 6) and activity item value (item 7, -1: no activity).
    unsigned kzStateValue() const;
    int kzActivityValue() const;
    // Remaining toner as carried in the reply of the given family.
    unsigned long tonerFor(SimFamily family) const;

    QString state = QStringLiteral("ready");
    int rawState = -1;        // state given as a number
    int activity = -2;        // activity= override for KZ item 7 (-1 none, -2 from state)
    std::vector<unsigned long> errors;
    std::vector<unsigned long> warnings;
    long toner = -1;          // -1: 50 % in the family's unit
    bool silent = false;
    SimReplyMode reply = SimReplyMode::Normal;
    QByteArray serial = QByteArrayLiteral("SIM0000001");
    QByteArray vendor = QByteArrayLiteral("Varnik");
    QByteArray product = QByteArrayLiteral("KL3310");
    QByteArray firmware = QByteArrayLiteral("1.0.0");
    int printHoldSeconds = 30;
};
