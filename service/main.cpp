// printer-service: watches the supported printers of the CUPS queues and publishes
// their status under the installation root's cfg/ directory.
#include "EventLog.h"
#include "LogOptions.h"
#include "SharedPrinterList.h"
#include "SingleInstanceLock.h"
#include "ManagementCycle.h"
#include "DebugLog.h"
#include "VarnikPaths.h"

#include <QCoreApplication>

#include <malloc.h>

int main(int argc, char** argv)
{
    // One malloc arena for every thread: the status workers allocate little and sleep most
    // of the time, and an arena of each would keep memory that none of them needs.
    mallopt(M_ARENA_MAX, 1);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("printer-service"));
    // One service per installation root; a second one leaves quietly.
    SingleInstanceLock instance(VarnikPaths::ServiceLockFile());
    if (instance.tryLock() == SingleInstanceLock::Result::HeldElsewhere)
        return 0;

    SetLogLocation(LogOptions::ServiceLocation());
    SetLogEnable(LogOptions::FileLogRequested(QCoreApplication::arguments()));
    VLOG("Start service, enable log");
    EventLog::Write(EventLog::Level::Info, QStringLiteral("printer-service %1 started, installation root %2")
                                               .arg(QStringLiteral(VARNIK_VERSION), VarnikPaths::InstallRoot()));

    SharedPrinterList printers;
    ManagementCycle manager(nullptr);
    manager.Init(&printers);
    manager.SlotTaskStart();
    return QCoreApplication::exec();
}
