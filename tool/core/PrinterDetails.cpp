/*
 * Builds the label and value lines of a printer's details view in the given language: the state
 * first, then the identity texts, supply and counter values, the faults and the time of the last
 * reply. Blank texts are skipped, and the counters are left out for KZ-family printers and for
 * off-line ones.
 */
#include "PrinterDetails.h"

#include "FileContract.h"
#include "PrinterRowTexts.h"
#include "ToolTexts.h"

namespace PrinterDetails {

QList<Line> Lines(const stPrinterManager& printer, int language, bool queuePaused, const QDateTime& lastReply)
{
    const stPrinterState& s = printer.stState;
    QList<Line> lines;
    // A text line appears only when its value has something other than whitespace; a value of only
    // spaces gets no line.
    auto text = [&](int label, const QString& value) {
        if (!value.trimmed().isEmpty())
            lines.append(Line(ToolText(label, language), value));
    };
    // Counters always get a line, even when their value is zero.
    auto count = [&](int label, std::uint64_t value) { lines.append(Line(ToolText(label, language), QString::number(value))); };

    lines.append(Line(ToolText(TEXT_DETAILS_STATE, language), PrinterRowTexts::StateText(s, language, queuePaused)));
    const bool offline = s.enCurrentStatus == PRINTER_STATUS_OFFLINE;
    // A KZ-family reply carries the cartridge serial and the toner only; an off-line
    // printer's counters are what it said before, not what it says now.
    const bool kz = FileContract::isKZFamily(printer.stInfo);
    text(TEXT_DETAILS_VENDOR, s.strVenderName);
    text(TEXT_DETAILS_PRODUCT, s.strProductName);
    text(TEXT_DETAILS_SERIAL, s.strPrinterSerialNumber);
    text(TEXT_DETAILS_FIRMWARE, s.strFWVersion);
    if (!kz && !offline)
        count(TEXT_DETAILS_SUPPLY_TYPE, static_cast<std::uint64_t>(s.enSpplyType));
    text(TEXT_DETAILS_SUPPLY_SERIAL, s.strSupplySerialNumber);
    if (!offline) {
        // Toner is shown for KZ-family printers too, but only while the printer is not off-line.
        lines.append(Line(ToolText(TEXT_DETAILS_TONER, language), PrinterRowTexts::TonerText(printer)));
        if (!kz) {
            count(TEXT_DETAILS_WASTE_TONER, s.dwWasteToner);
            count(TEXT_DETAILS_DRUM_ROTATIONS, s.dwOPCRotation);
            count(TEXT_DETAILS_PRINTER_PAGES, s.dwPrinterNumOfPages);
            count(TEXT_DETAILS_CARTRIDGE_PAGES, s.dwNumberOfPages);
        }
    }
    const QString faults = PrinterRowTexts::FaultsText(s, language);
    if (!faults.isEmpty())
        lines.append(Line(ToolText(TEXT_DETAILS_FAULTS, language), faults));
    // An invalid time gives no line; a valid one is written in a fixed 24-hour year-month-day
    // format whatever the language.
    if (lastReply.isValid())
        lines.append(Line(ToolText(TEXT_DETAILS_LAST_REPLY, language), lastReply.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))));
    return lines;
}

}  // namespace PrinterDetails
