// Form of the settings dialog: the auto-start check box and two buttons.
#pragma once

class QCheckBox;
class QPushButton;
class QWidget;

class SettingsDialogForm
{
public:
    QCheckBox* checkBoxAutoStart = nullptr;
    QPushButton* pushButtonOK = nullptr;
    QPushButton* pushButtonCancel = nullptr;

    void setupUi(QWidget* SettingsDialog);
    void retranslateUi(QWidget* SettingsDialog);
};
