// printer-service: watches the supported printers of the CUPS queues and publishes
// their status under the installation root's cfg/ directory.
#include "CheckIsRunning.h"
#include "ProgramKind.h"
#include "SharedPrinterList.h"
#include "TrdDeviceManage.h"
#include "UtilLog.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    SetProgramKind(ProgramKind::Service);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("printer-service"));
    if (CheckIsRunning())
        return 0;

    VLOG("Start service, enable log");

    SharedPrinterList printers;
    TrdDeviceManage manager(nullptr);
    manager.Init(&printers);
    manager.SlotTaskStart();
    return QCoreApplication::exec();
}
