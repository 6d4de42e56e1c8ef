/*
 * Reads and writes the language choice in an INI file under the user's home directory;
 * EffectiveLanguage turns the stored choice into the language the tool shows.
 */
#include "ToolPreferences.h"

#include <QDir>
#include <QSettings>

namespace ToolPreferences {

namespace {
const QString kLanguageKey = QStringLiteral("Language");
}

QString FilePath()
{
    // Beside the auto-start directory the settings dialog uses, under the same home.
    return QDir::homePath() + QStringLiteral("/.config/varnik-printer-r260/printer-tool.ini");
}

LanguageChoice Language()
{
    const QSettings settings(FilePath(), QSettings::IniFormat);
    bool ok = false;
    const int value = settings.value(kLanguageKey).toInt(&ok);
    // A missing key or a text that is not a number fails toInt, and a number such as 7 falls to
    // FollowSystem in LanguageChoiceFromInt.
    return ok ? LanguageChoiceFromInt(value) : LanguageChoice::FollowSystem;
}

bool SetLanguage(LanguageChoice choice)
{
    QSettings settings(FilePath(), QSettings::IniFormat);
    settings.setValue(kLanguageKey, static_cast<int>(choice));
    // Writing happens here, so only after sync does status() report whether the file could be
    // written.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

int EffectiveLanguage()
{
    return ToolLanguage(Language());
}

}  // namespace ToolPreferences
