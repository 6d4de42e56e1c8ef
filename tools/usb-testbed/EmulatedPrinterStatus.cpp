#include "EmulatedPrinterStatus.h"

#include <QStringList>

namespace {

bool ParseFlag(const QString& value)
{
    return value == QLatin1String("1") || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
           || value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

QList<quint16> ParseCodes(const QString& value)
{
    QList<quint16> codes;
    const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        bool ok = false;
        const uint code = part.trimmed().toUInt(&ok, 0);
        if (ok && code <= 0xFFFF)
            codes.append(static_cast<quint16>(code));
    }
    return codes;
}

}  // namespace

bool ParsePrinterFamily(const QString& text, PrinterFamily* family)
{
    if (text.compare(QLatin1String("std"), Qt::CaseInsensitive) == 0) {
        *family = PrinterFamily::Standard;
        return true;
    }
    if (text.compare(QLatin1String("kz"), Qt::CaseInsensitive) == 0) {
        *family = PrinterFamily::KZ;
        return true;
    }
    return false;
}

void EmulatedPrinterStatus::ApplyControlText(const QByteArray& text)
{
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& rawLine : lines) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1).trimmed();

        if (key == QLatin1String("state")) {
            strState = value.toLower();
        } else if (key == QLatin1String("errors")) {
            listErrors = ParseCodes(value);
        } else if (key == QLatin1String("warnings")) {
            listWarnings = ParseCodes(value);
        } else if (key == QLatin1String("toner")) {
            bool ok = false;
            const uint toner = value.toUInt(&ok, 0);
            if (ok) {
                iToner = toner;
                bTonerGiven = true;
            }
        } else if (key == QLatin1String("serial")) {
            strSerial = value;
        } else if (key == QLatin1String("vendor")) {
            strVendor = value;
        } else if (key == QLatin1String("product")) {
            strProduct = value;
        } else if (key == QLatin1String("firmware")) {
            strFirmware = value;
        } else if (key == QLatin1String("present")) {
            bPresent = ParseFlag(value);
        } else if (key == QLatin1String("reply")) {
            bShortReply = value == QLatin1String("short");
            bRefuse = value == QLatin1String("refuse");
        } else if (key == QLatin1String("transfer")) {
            bStall = value == QLatin1String("stall");
            bNoDevice = value == QLatin1String("nodevice");
        } else if (key == QLatin1String("claim")) {
            bClaimBusy = value == QLatin1String("busy");
        } else if (key == QLatin1String("driver")) {
            bDriverBound = ParseFlag(value);
        }
    }
}

quint32 EmulatedPrinterStatus::TonerFor(PrinterFamily family) const
{
    if (bTonerGiven)
        return iToner;
    return family == PrinterFamily::KZ ? 50 : 5000;
}
