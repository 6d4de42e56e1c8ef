// The desktop user's choices for printer-tool that live in a settings file
// (~/.config/varnik-printer-r260/printer-tool.ini): the language. Start at log-in is not
// among them: it is the presence of the auto-start entry.
#pragma once

#include "ToolLanguage.h"

#include <QString>

namespace ToolPreferences {

QString FilePath();
// FollowSystem when nothing (or nothing valid) is stored.
LanguageChoice Language();
// False when the file cannot be written.
bool SetLanguage(LanguageChoice choice);
// The language the tool shows: the stored choice, else the desktop's locale.
int EffectiveLanguage();

}  // namespace ToolPreferences
