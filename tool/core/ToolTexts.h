// Display texts of printer-tool: printer states, error and warning conditions and their
// remedies, and the words of its window, menus and dialogs, each as [value][language]
// with language 0 English and 1 Chinese.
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

// The words of the tool's own surfaces (window, table, menus, dialogs, notifications).
enum enToolText
{
    TEXT_TITLE = 0,            // window title, notification sender, tray tooltip heading
    TEXT_HEADER_NAME,
    TEXT_HEADER_CONNECTION,
    TEXT_HEADER_TONER,
    TEXT_HEADER_STATE,
    TEXT_NETWORK,              // connection cell: this, then "(<address>)"
    TEXT_MENU_SHOW,
    TEXT_MENU_UPDATER,
    TEXT_MENU_SETTINGS,
    TEXT_MENU_EXIT,
    TEXT_MENU_DETAILS,
    TEXT_ALREADY_RUNNING,      // follows the title in the second start's box
    TEXT_BOX_OK,
    TEXT_SETTINGS_TITLE,
    TEXT_SETTINGS_AUTOSTART,
    TEXT_SETTINGS_LANGUAGE,
    TEXT_SETTINGS_FOLLOW_SYSTEM,
    TEXT_SETTINGS_CHINESE,
    TEXT_SETTINGS_ENGLISH,
    TEXT_SETTINGS_OK,
    TEXT_SETTINGS_CANCEL,
    TEXT_QUEUE_PAUSED,         // appended to the state of a printer whose queue is stopped
    TEXT_FAULT_SEPARATOR,      // between a condition and its remedy
    TEXT_DETAILS_TITLE,
    TEXT_DETAILS_VENDOR,
    TEXT_DETAILS_PRODUCT,
    TEXT_DETAILS_SERIAL,
    TEXT_DETAILS_FIRMWARE,
    TEXT_DETAILS_SUPPLY_TYPE,
    TEXT_DETAILS_SUPPLY_SERIAL,
    TEXT_DETAILS_TONER,
    TEXT_DETAILS_WASTE_TONER,
    TEXT_DETAILS_DRUM_ROTATIONS,
    TEXT_DETAILS_PRINTER_PAGES,
    TEXT_DETAILS_CARTRIDGE_PAGES,
    TEXT_DETAILS_STATE,
    TEXT_DETAILS_FAULTS,
    TEXT_DETAILS_LAST_REPLY,
    TEXT_DETAILS_CLOSE,
    TEXT_NO_PRINTERS,          // said where the list is empty
    TOOL_TEXT_COUNT
};

extern const QString c_strToolText[TOOL_TEXT_COUNT][LANGUAGE_COUNT];

QString ToolText(int text, int language);
