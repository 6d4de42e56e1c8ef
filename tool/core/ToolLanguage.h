// Which column of the text tables printer-tool shows: the user's choice in the settings,
// or, when the choice follows the system, the desktop's locale.
#pragma once

#include <QString>

enum class LanguageChoice
{
    FollowSystem = 0,
    Chinese = 1,
    English = 2,
};

// The locale the C library takes for messages: LC_ALL, else LC_MESSAGES, else LANG (the
// first one set and not empty); empty when none is set.
QString SystemLocaleName();

// LANGUAGE_CHINESE for a Chinese locale and where no locale is set (empty, C, C.UTF-8,
// POSIX); LANGUAGE_ENGLISH for every other locale. A choice other than FollowSystem
// wins over the locale.
int ToolLanguage(LanguageChoice choice, const QString& localeName);
// The same for the locale of this process's environment.
int ToolLanguage(LanguageChoice choice = LanguageChoice::FollowSystem);

// The choice as stored in the settings (0, 1, 2); anything else follows the system.
LanguageChoice LanguageChoiceFromInt(int value);
