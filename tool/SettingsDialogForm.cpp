/*
 * Builds the settings dialog's widgets at fixed positions on a 400 by 300 form, then wires slots
 * by object name. setupUi creates each child with the given widget as parent, so Qt deletes them
 * with it. retranslateUi gives placeholder texts, which the dialog's own language setter replaces.
 */
#include "SettingsDialogForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPushButton>
#include <QWidget>

void SettingsDialogForm::setupUi(QWidget* SettingsDialog)
{
    if (SettingsDialog->objectName().isEmpty())
        SettingsDialog->setObjectName(QStringLiteral("SettingsDialog"));
    SettingsDialog->resize(400, 300);
    checkBoxAutoStart = new QCheckBox(SettingsDialog);
    checkBoxAutoStart->setObjectName(QStringLiteral("checkBoxAutoStart"));
    checkBoxAutoStart->setGeometry(70, 60, 200, 25);
    labelLanguage = new QLabel(SettingsDialog);
    labelLanguage->setObjectName(QStringLiteral("labelLanguage"));
    labelLanguage->setGeometry(70, 110, 80, 25);
    comboLanguage = new QComboBox(SettingsDialog);
    comboLanguage->setObjectName(QStringLiteral("comboLanguage"));
    comboLanguage->setGeometry(150, 110, 180, 25);
    // The entries in the order of the stored choice: follow the system, Chinese, English.
    comboLanguage->addItems({QString(), QString(), QString()});
    pushButtonOK = new QPushButton(SettingsDialog);
    pushButtonOK->setObjectName(QStringLiteral("pushButtonOK"));
    pushButtonOK->setGeometry(70, 250, 80, 25);
    pushButtonCancel = new QPushButton(SettingsDialog);
    pushButtonCancel->setObjectName(QStringLiteral("pushButtonCancel"));
    pushButtonCancel->setGeometry(250, 250, 80, 25);
    // retranslateUi dereferences the check box and buttons, so it must run after they are created.
    retranslateUi(SettingsDialog);
    // Connects on_<objectName>_<signal> slots of the dialog, such as the OK and Cancel handlers,
    // so the object names set above must match those slot names.
    QMetaObject::connectSlotsByName(SettingsDialog);
}

void SettingsDialogForm::retranslateUi(QWidget* SettingsDialog)
{
    SettingsDialog->setWindowTitle(QCoreApplication::translate("SettingsDialog", "Form"));
    checkBoxAutoStart->setText(QCoreApplication::translate("SettingsDialog", "AutoStart"));
    pushButtonOK->setText(QCoreApplication::translate("SettingsDialog", "OK"));
    pushButtonCancel->setText(QCoreApplication::translate("SettingsDialog", "Cancel"));
}
