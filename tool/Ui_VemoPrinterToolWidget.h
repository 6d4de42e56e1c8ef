// Form of the main window: the device table.
#pragma once

class QTableWidget;
class QWidget;

class Ui_VemoPrinterToolWidget
{
public:
    QTableWidget* tableDeviceManage = nullptr;

    void setupUi(QWidget* VemoPrinterToolWidget);
};
