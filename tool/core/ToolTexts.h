// Display texts of printer-tool: printer states, error and warning conditions and their
// remedies, each as [value][language] with language 0 English and 1 Chinese.
#pragma once

#include "PrinterRecords.h"

#include <QString>

enum enLanguage
{
    LANGUAGE_ENGLISH = 0,
    LANGUAGE_CHINESE = 1,
    LANGUAGE_COUNT = 2
};

extern const QString c_strStatusLanguageText[PRINTER_STATUS_COUNT][LANGUAGE_COUNT];
extern const QString c_strErrorDescText[ERROR_STATUS_COUNT][LANGUAGE_COUNT];
extern const QString c_strErrorSolutionText[ERROR_STATUS_COUNT][LANGUAGE_COUNT];

// Table look-ups that give an empty text for a value or language outside the tables.
QString StatusLanguageText(int status, int language);
QString ErrorDescText(int error, int language);
QString ErrorSolutionText(int error, int language);
