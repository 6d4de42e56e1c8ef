/*
 * Builds the texts of one printer row from its info and state, looking words up in the tool's text
 * tables by language. StateText and FaultsText both read the state's error and warning lists,
 * which Faults merges with errors first. TonerText rests on TonerPercent's scaling, which asks
 * FileContract whether the printer is of the KZ family.
 */
#include "PrinterRowTexts.h"

#include "FileContract.h"
#include "ToolTexts.h"

#include <QStringList>

namespace PrinterRowTexts {

QString ConnectionText(const stPrinterInfo& info, int language)
{
    if (info.iConnectType == ConnectionType::Usb)
        return QStringLiteral("USB");
    // In English this gives "Network(" + port + ")", with no space before the bracket.
    return ToolText(TEXT_NETWORK, language) + QLatin1Char('(') + info.strPort + QLatin1Char(')');
}

double TonerPercent(const stPrinterManager& printer)
{
    const double value = static_cast<double>(printer.stState.dwRemainingToner);
    // Example: a printer outside the KZ family reporting 4250 gives 42.5, shown by TonerText as
    // "42.50%"; a KZ printer reporting 42 gives 42.0.
    return FileContract::isKZFamily(printer.stInfo) ? value : value / 100.0;
}

QString TonerText(const stPrinterManager& printer)
{
    return QString::asprintf("%.2f%%", TonerPercent(printer));
}

QString StateText(const stPrinterState& state, int language, bool queuePaused)
{
    QString text;
    // Any error hides the state text and every warning: only the first error's condition is shown.
    if (!state.listError.isEmpty()) {
        text = ErrorDescText(state.listError.first(), language);
    } else {
        text = StatusLanguageText(state.enCurrentStatus, language);
        // A warning is added only while printing; in any other state, warnings appear only in the
        // fault list.
        if (!state.listWarning.isEmpty() && state.enCurrentStatus == PRINTER_STATUS_PRINTING)
            text += QLatin1Char('(') + ErrorDescText(state.listWarning.first(), language) + QLatin1Char(')');
    }
    if (queuePaused)
        text += ToolText(TEXT_QUEUE_PAUSED, language);
    return text;
}

QList<PrinterFault> Faults(const stPrinterState& state)
{
    QList<PrinterFault> faults;
    for (enErrorStatus code : state.listError)
        faults.append(PrinterFault{code, true});
    for (enErrorStatus code : state.listWarning)
        faults.append(PrinterFault{code, false});
    return faults;
}

QString FaultText(const PrinterFault& fault, int language)
{
    QString condition = ErrorDescText(fault.code, language);
    const QString remedy = ErrorSolutionText(fault.code, language);
    // Example: code 6 in English gives "Front cover open: Close the front cover"; code 22 has
    // empty remedy texts, so its condition stands alone with no separator.
    if (remedy.isEmpty())
        return condition;
    return condition + ToolText(TEXT_FAULT_SEPARATOR, language) + remedy;
}

QString FaultsText(const stPrinterState& state, int language)
{
    QStringList lines;
    for (const PrinterFault& fault : Faults(state))
        lines.append(FaultText(fault, language));
    // A state with no errors and no warnings gives an empty text, which the table model's data()
    // turns into no tooltip.
    return lines.join(QLatin1Char('\n'));
}

}  // namespace PrinterRowTexts
