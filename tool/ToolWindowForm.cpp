/*
 * Builds the main window's form: sizes the window to 600×300 and places a single table view with a
 * 9-point font inside it, 20 pixels in from each edge.
 */
#include "ToolWindowForm.h"

#include <QFont>
#include <QMetaObject>
#include <QTableView>
#include <QWidget>

void ToolWindowForm::setupUi(QWidget* ToolWindow)
{
    // Only an unnamed window gets the default name, so a name the caller set is kept.
    if (ToolWindow->objectName().isEmpty())
        ToolWindow->setObjectName(QStringLiteral("ToolWindow"));
    ToolWindow->resize(600, 300);
    tableDeviceManage = new QTableView(ToolWindow);
    tableDeviceManage->setObjectName(QStringLiteral("tableDeviceManage"));
    tableDeviceManage->setGeometry(20, 20, 560, 260);
    QFont font;
    font.setPointSize(9);
    tableDeviceManage->setFont(font);
    QMetaObject::connectSlotsByName(ToolWindow);
}
