/*
 * Builds an alternative form of the main window with a QTableWidget instead of a table view, using
 * the same window size, table position and 9-point font as ToolWindowForm.
 */
#include "Ui_VemoPrinterToolWidget.h"

#include <QFont>
#include <QMetaObject>
#include <QTableWidget>
#include <QWidget>

void Ui_VemoPrinterToolWidget::setupUi(QWidget* VemoPrinterToolWidget)
{
    if (VemoPrinterToolWidget->objectName().isEmpty())
        VemoPrinterToolWidget->setObjectName(QStringLiteral("VemoPrinterToolWidget"));
    VemoPrinterToolWidget->resize(600, 300);
    tableDeviceManage = new QTableWidget(VemoPrinterToolWidget);
    tableDeviceManage->setObjectName(QStringLiteral("tableDeviceManage"));
    tableDeviceManage->setGeometry(20, 20, 560, 260);
    QFont font;
    font.setPointSize(9);
    tableDeviceManage->setFont(font);
    // Slots are matched by object name, so the table must keep the name "tableDeviceManage" for
    // such slots to connect.
    QMetaObject::connectSlotsByName(VemoPrinterToolWidget);
}
