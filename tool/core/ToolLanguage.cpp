/*
 * Maps the settings' language choice and the process's locale variables onto the LANGUAGE_ values
 * of the text tables.
 */
#include "ToolLanguage.h"

#include "ToolTexts.h"

#include <QByteArray>
#include <QRegExp>

QString SystemLocaleName()
{
    // Checked in this order, so LC_ALL wins even when LANG is set; a variable set to an empty
    // value is skipped.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty())
            return QString::fromLocal8Bit(value);
    }
    return QString();
}

int ToolLanguage(LanguageChoice choice, const QString& localeName)
{
    if (choice == LanguageChoice::Chinese)
        return LANGUAGE_CHINESE;
    if (choice == LanguageChoice::English)
        return LANGUAGE_ENGLISH;
    // "zh_CN.UTF-8@modifier" -> "zh_CN": the language is what comes before the codeset.
    QString base = localeName.trimmed();
    const int cut = base.indexOf(QRegExp(QStringLiteral("[.@]")));
    if (cut >= 0)
        base.truncate(cut);
    // "C.UTF-8" is cut to "C" above, so it counts as no locale set.
    if (base.isEmpty() || base == QLatin1String("C") || base == QLatin1String("POSIX"))
        return LANGUAGE_CHINESE;
    // Example: "zh_TW.UTF-8" gives Chinese, while "en_US" and "zhx" give English.
    if (base == QLatin1String("zh") || base.startsWith(QLatin1String("zh_")))
        return LANGUAGE_CHINESE;
    return LANGUAGE_ENGLISH;
}

int ToolLanguage(LanguageChoice choice)
{
    return ToolLanguage(choice, SystemLocaleName());
}

LanguageChoice LanguageChoiceFromInt(int value)
{
    switch (value) {
    case static_cast<int>(LanguageChoice::Chinese):
        return LanguageChoice::Chinese;
    case static_cast<int>(LanguageChoice::English):
        return LanguageChoice::English;
    default:
        return LanguageChoice::FollowSystem;
    }
}
