// Settings dialog of printer-tool: start the tool at log-in (the presence of the tool's
// desktop entry in the user's auto-start directory) and the language (follow the system,
// Chinese or English; kept in the tool's settings file).
#pragma once

#include <QString>
#include <QWidget>

class QCloseEvent;
class SettingsDialogForm;

class SettingsDialog : public QWidget
{
    Q_OBJECT

public:
    static const char* const kDesktopEntryName;

    explicit SettingsDialog(QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // ~/.config/autostart/<entry> and the entry installed beside the executable.
    static QString AutoStartEntryPath();
    static QString InstalledEntryPath();

    bool ReadAutoStartOption() const;
    bool SaveAutoStartOption(bool on);
    void InitOption();
    void SaveOption();
    // Shows the dialog's own texts in the language (an index of the text tables).
    void SetLanguage(int language);
    static void ScaleControl(QWidget* widget);

    SettingsDialogForm* Form() const { return ui; }

signals:
    // OK was pressed with another language than the one stored before.
    void LanguageChosen(int choice);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_pushButtonOK_clicked();
    void on_pushButtonCancel_clicked();

private:
    SettingsDialogForm* ui = nullptr;
};
