// Form of the main window: the device table.
#pragma once

class QTableView;
class QWidget;

class ToolWindowForm
{
public:
    QTableView* tableDeviceManage = nullptr;

    void setupUi(QWidget* ToolWindow);
};
