#include "PrinterFamily.h"

bool IsKZFamilyPrinter(const stPrinterInfo& info)
{
    const QString model = info.enType.trimmed();
    if (model.isEmpty() || model == QLatin1String("-1"))
        return isKZPrinterModel(info.strPrinterName);
    return isKZPrinterModel(info.enType);
}
