/*
 * Turns the text of a control file into an EmulatedPrinterStatus. Lines with the USB keys set the
 * transport flags. Every other line is passed on, in order, to SimPrinterConfig::fromText behind a
 * serial line built from the device serial. ParsePrinterFamily maps a family name to SimFamily.
 */
#include "EmulatedPrinterStatus.h"

bool ParsePrinterFamily(const QString& text, SimFamily* family)
{
    // The comparison ignores case, so "STD" and "Kz" both match; *family is written only when the
    // function returns true.
    if (text.compare(QLatin1String("std"), Qt::CaseInsensitive) == 0) {
        *family = SimFamily::Standard;
        return true;
    }
    if (text.compare(QLatin1String("kz"), Qt::CaseInsensitive) == 0) {
        *family = SimFamily::KZ;
        return true;
    }
    return false;
}

EmulatedPrinterStatus EmulatedPrinterStatus::FromControlText(const QByteArray& text, const QByteArray& usbSerial)
{
    EmulatedPrinterStatus status;
    QByteArray simText;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& rawLine : lines) {
        const QByteArray line = rawLine.trimmed();
        const int eq = line.indexOf('=');
        // A line without '=', or one starting with '=', gets an empty key and falls through to the
        // configuration text unchanged.
        const QByteArray key = eq > 0 ? line.left(eq).trimmed() : QByteArray();
        const QByteArray value = eq > 0 ? line.mid(eq + 1).trimmed() : QByteArray();
        if (key == "present") {
            // Any value other than "0", even an empty one, counts as present.
            status.bPresent = value != "0";
        } else if (key == "transfer") {
            // Each transfer line sets all three flags afresh, so the last such line wins and an
            // unknown value clears all three.
            status.bStall = value == "stall";
            status.bNoDevice = value == "nodevice";
            status.bSilent = value == "silent";
        } else if (key == "claim") {
            status.bClaimBusy = value == "busy";
        } else if (key == "driver") {
            status.bDriverBound = value == "1";
        } else {
            simText += line + '\n';
        }
    }
    // The device's own serial number first, so that a serial= line of the text wins.
    status.config = SimPrinterConfig::fromText("serial=" + usbSerial + '\n' + simText);
    return status;
}
