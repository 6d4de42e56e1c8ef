/*
 * Shows and saves printer-tool's two settings: auto-start, kept as the presence of a desktop entry
 * copied from beside the executable into ~/.config/autostart, and the language choice kept by
 * ToolPreferences. InitOption loads the form's widgets from the stored values. OK writes them with
 * SaveOption and emits LanguageChosen only when the language differs. Cancel and the window's
 * close both hide the dialog and reload the stored values, so unsaved edits never survive.
 */
#include "SettingsDialog.h"

#include "DesktopScale.h"
#include "SettingsDialogForm.h"
#include "DebugLog.h"
#include "ToolPreferences.h"
#include "ToolTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>

const char* const SettingsDialog::kDesktopEntryName = "varnik-r260-tool-autostart.desktop";

SettingsDialog::SettingsDialog(QWidget* parent)
    : QWidget(parent)
    , ui(new SettingsDialogForm)
{
    ui->setupUi(this);

    // The dialog and each control are scaled by the desktop factor only on desktops wider than
    // 1920 pixels, and the fixed size below is then taken from the scaled dialog.
    if (DesktopScale::DesktopGeometry().width() > 1920) {
        ScaleControl(this);
        ScaleControl(ui->checkBoxAutoStart);
        ScaleControl(ui->labelLanguage);
        ScaleControl(ui->comboLanguage);
        ScaleControl(ui->pushButtonOK);
        ScaleControl(ui->pushButtonCancel);
    }
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(width(), height());

    DesktopScale::CenterOnDesktop(this);
    SetLanguage(ToolPreferences::EffectiveLanguage());

    InitOption();
}

SettingsDialog::~SettingsDialog()
{
    delete ui;
}

QString SettingsDialog::AutoStartEntryPath()
{
    return QDir::homePath() + QStringLiteral("/.config/autostart/") + QLatin1String(kDesktopEntryName);
}

QString SettingsDialog::InstalledEntryPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kDesktopEntryName);
}

bool SettingsDialog::ReadAutoStartOption() const
{
    return QFile::exists(AutoStartEntryPath());
}

bool SettingsDialog::SaveAutoStartOption(bool on)
{
    const QString target = AutoStartEntryPath();
    // Turning auto-start off returns QFile::remove's result, which is false when no entry existed.
    if (!on)
        return QFile::remove(target);
    const QString directory = QDir::homePath() + QStringLiteral("/.config/autostart/");
    if (!QDir().mkpath(directory))
        return false;
    // QFile::copy does not overwrite, so an entry that is already present makes this return false
    // and log.
    const bool copied = QFile::copy(InstalledEntryPath(), target);
    if (!copied)
        VLOG("auto-start entry not copied");
    return copied;
}

void SettingsDialog::SetLanguage(int language)
{
    setWindowTitle(ToolText(TEXT_SETTINGS_TITLE, language));
    ui->checkBoxAutoStart->setText(ToolText(TEXT_SETTINGS_AUTOSTART, language));
    ui->labelLanguage->setText(ToolText(TEXT_SETTINGS_LANGUAGE, language));
    // Combo items are indexed by the LanguageChoice values, matching the three empty items the
    // form adds.
    ui->comboLanguage->setItemText(static_cast<int>(LanguageChoice::FollowSystem), ToolText(TEXT_SETTINGS_FOLLOW_SYSTEM, language));
    ui->comboLanguage->setItemText(static_cast<int>(LanguageChoice::Chinese), ToolText(TEXT_SETTINGS_CHINESE, language));
    ui->comboLanguage->setItemText(static_cast<int>(LanguageChoice::English), ToolText(TEXT_SETTINGS_ENGLISH, language));
    ui->pushButtonOK->setText(ToolText(TEXT_SETTINGS_OK, language));
    ui->pushButtonCancel->setText(ToolText(TEXT_SETTINGS_CANCEL, language));
}

void SettingsDialog::InitOption()
{
    ui->checkBoxAutoStart->setChecked(ReadAutoStartOption());
    ui->comboLanguage->setCurrentIndex(static_cast<int>(ToolPreferences::Language()));
}

void SettingsDialog::SaveOption()
{
    // A partially checked box counts as on.
    SaveAutoStartOption(ui->checkBoxAutoStart->checkState() != Qt::Unchecked);
    const LanguageChoice chosen = LanguageChoiceFromInt(ui->comboLanguage->currentIndex());
    if (chosen == ToolPreferences::Language())
        return;
    if (!ToolPreferences::SetLanguage(chosen))
        VLOG("language choice not saved");
    emit LanguageChosen(static_cast<int>(chosen));
}

void SettingsDialog::ScaleControl(QWidget* widget)
{
    DesktopScale::ScaleGeometry(widget, DesktopScale::Factor());
}

void SettingsDialog::closeEvent(QCloseEvent* event)
{
    // Ignoring the close keeps the widget alive; the cancel path then hides it and discards the
    // edits.
    event->ignore();
    on_pushButtonCancel_clicked();
}

void SettingsDialog::on_pushButtonOK_clicked()
{
    hide();
    SaveOption();
    // Reloads from storage so the form shows what was actually kept, e.g. an unchecked box if the
    // copy failed and no entry exists.
    InitOption();
}

void SettingsDialog::on_pushButtonCancel_clicked()
{
    hide();
    InitOption();
}
