// printer-service: watches the supported printers of the CUPS queues and publishes
// their status under the installation root's cfg/ directory.
#include "EventLog.h"
#include "FileSafety.h"
#include "LogOptions.h"
#include "SharedPrinterList.h"
#include "SingleInstanceLock.h"
#include "CadenceDivisor.h"
#include "CupsLibrary.h"
#include "CupsEventSignals.h"
#include "ManagementCycle.h"
#include "ServiceMetrics.h"
#include "DebugLog.h"
#include "StopSignals.h"
#include "VarnikPaths.h"
#include "WorkerThread.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <malloc.h>

#include <memory>

int main(int argc, char** argv)
{
    // One malloc arena for every thread: the status workers allocate little and sleep most
    // of the time, and an arena of each would keep memory that none of them needs.
    mallopt(M_ARENA_MAX, 1);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("printer-service"));
    // From here on a stop signal ends the service in order, however early it comes.
    StopSignals stopSignals;
    const bool signalsHandled = stopSignals.Install();
    QObject::connect(&stopSignals, &StopSignals::StopRequested, &app, &QCoreApplication::quit);

    // Run as root, the service must not work in directories that another user could fill
    // with links: it refuses to start rather than write through them.
    const auto refuse = [](const QString& reason) {
        EventLog::Write(EventLog::Level::Error, QStringLiteral("printer-service refusing to start: %1").arg(reason));
        return 1;
    };
    const QString unsafe = FileSafety::CheckServiceDirectories();
    if (!unsafe.isEmpty())
        return refuse(unsafe);
    // One service per installation root; a second one leaves quietly.
    auto instance = std::make_unique<SingleInstanceLock>(VarnikPaths::ServiceLockFile());
    const SingleInstanceLock::Result locked = instance->tryLock();
    if (locked == SingleInstanceLock::Result::HeldElsewhere)
        return 0;
    if (locked == SingleInstanceLock::Result::Refused)
        return refuse(instance->errorString());

    SetLogLocation(LogOptions::ServiceLocation());
    QString logUnsafe;
    if (!SetLogEnable(LogOptions::FileLogRequested(QCoreApplication::arguments()), &logUnsafe))
        return refuse(logUnsafe);
    VLOG("Start service, enable log");
    EventLog::Write(EventLog::Level::Info, QStringLiteral("printer-service %1 started, installation root %2")
                                               .arg(QStringLiteral(VARNIK_VERSION), VarnikPaths::InstallRoot()));
    if (!signalsHandled)
        EventLog::Write(EventLog::Level::Warning, stopSignals.ErrorString());

    // libcups is loaded here, before any worker thread runs. Its start-up code reads files;
    // had a worker already entered an interposed file function (as under the USB test
    // bed, whose functions take a lock and then ask the loader), the loader and that
    // worker would each wait for the other.
    Cups();

    SharedPrinterList printers;
    // Prometheus metrics for node-exporter's textfile collector, when asked for; made
    // before the manager, so that they outlive its status workers.
    std::unique_ptr<ServiceMetrics> metrics;
    const QString metricsDir = ServiceMetrics::dirRequested(QCoreApplication::arguments());
    if (!metricsDir.isEmpty()) {
        metrics = std::make_unique<ServiceMetrics>(metricsDir);
        EventLog::Write(EventLog::Level::Info, QStringLiteral("metrics go to %1").arg(metrics->path()));
    }
    {
        auto* manager = new ManagementCycle(nullptr);
        manager->Init(&printers);
        manager->setMetrics(metrics.get());
        // Tests may shorten the slow cadences; nothing else changes them.
        const int divisor = CadenceDivisor::FromEnvironment();
        PollCadence cadence;
        cadence.idleQueryMs = CadenceDivisor::Shorten(cadence.idleQueryMs, divisor);
        cadence.offlineMs = CadenceDivisor::Shorten(cadence.offlineMs, divisor);
        manager->setPollCadence(cadence);
        // The scheduler's signals on the system bus, where it sends them, tell the view
        // when to look; without them it asks the scheduler on its own.
        CupsEventSignals eventSignals(manager->scheduler());
        if (eventSignals.listen(QDBusConnection::systemBus()))
            VLOG("Listening for the scheduler's signals on the system bus");
        WorkerThread managerThread(manager);
        managerThread.Start();
        QCoreApplication::exec();
        // The cycle ends its step, then its status workers theirs; the scheduler's
        // subscription is cancelled last.
        managerThread.Stop(-1);
    }
    instance.reset();
    EventLog::Write(EventLog::Level::Info, QStringLiteral("printer-service stopped (%1)")
                                               .arg(StopSignals::SignalName(stopSignals.ReceivedSignal())));
    return 0;
}
