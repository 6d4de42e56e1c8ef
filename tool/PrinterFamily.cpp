/*
 * Picks the KZ family by model text, or by queue name when the trimmed model is empty or unset.
 */
#include "PrinterFamily.h"

bool IsKZFamilyPrinter(const stPrinterInfo& info)
{
    const QString model = info.enType.trimmed();
    if (model.isEmpty() || model == UnsetModelText())
        return isKZPrinterModel(info.strPrinterName);
    return isKZPrinterModel(info.enType);
}

void InitToolPrinterInfo(stPrinterInfo& info)
{
    InitStPrinterInfo(info);
    info.enType = UnsetModelText();
}
