// Form of the main window: the device table.
#pragma once

class QTableWidget;
class QWidget;

class ToolWindowForm
{
public:
    QTableWidget* tableDeviceManage = nullptr;

    void setupUi(QWidget* ToolWindow);
};
