// Form of the settings dialog: the auto-start check box, the language choice and two buttons.
#pragma once

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

class SettingsDialogForm
{
public:
    QCheckBox* checkBoxAutoStart = nullptr;
    QLabel* labelLanguage = nullptr;
    QComboBox* comboLanguage = nullptr;
    QPushButton* pushButtonOK = nullptr;
    QPushButton* pushButtonCancel = nullptr;

    void setupUi(QWidget* SettingsDialog);
    void retranslateUi(QWidget* SettingsDialog);
};
