/*
 * Builds the settings form: an auto-start check box plus OK and Cancel buttons at fixed positions
 * in a 400×300 widget, then sets their texts. retranslateUi holds every text, so calling it again
 * after a language change rewrites them through QCoreApplication::translate.
 */
#include "Ui_AppSetting.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPushButton>
#include <QWidget>

void Ui_AppSetting::setupUi(QWidget* AppSetting)
{
    if (AppSetting->objectName().isEmpty())
        AppSetting->setObjectName(QStringLiteral("AppSetting"));
    AppSetting->resize(400, 300);
    checkBoxAutoStart = new QCheckBox(AppSetting);
    checkBoxAutoStart->setObjectName(QStringLiteral("checkBoxAutoStart"));
    checkBoxAutoStart->setGeometry(70, 60, 200, 25);
    pushButtonOK = new QPushButton(AppSetting);
    pushButtonOK->setObjectName(QStringLiteral("pushButtonOK"));
    pushButtonOK->setGeometry(70, 250, 80, 25);
    pushButtonCancel = new QPushButton(AppSetting);
    pushButtonCancel->setObjectName(QStringLiteral("pushButtonCancel"));
    pushButtonCancel->setGeometry(250, 250, 80, 25);
    // Texts are set after the widgets exist, since retranslateUi writes through their pointers.
    // Slots are connected last, because connectSlotsByName matches them against the object names
    // set above.
    retranslateUi(AppSetting);
    QMetaObject::connectSlotsByName(AppSetting);
}

void Ui_AppSetting::retranslateUi(QWidget* AppSetting)
{
    // Each text is looked up in the "AppSetting" context; with no matching translation loaded, the
    // English source string is shown.
    AppSetting->setWindowTitle(QCoreApplication::translate("AppSetting", "Form"));
    checkBoxAutoStart->setText(QCoreApplication::translate("AppSetting", "AutoStart"));
    pushButtonOK->setText(QCoreApplication::translate("AppSetting", "OK"));
    pushButtonCancel->setText(QCoreApplication::translate("AppSetting", "Cancel"));
}
