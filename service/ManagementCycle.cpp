#include "ManagementCycle.h"

#include "ServiceMetrics.h"

#include "EventLog.h"
#include "CappedLineReader.h"
#include "PpdModelReader.h"
#include "FileContract.h"
#include "FileSafety.h"
#include "PrintersConfParser.h"
#include "StatusPoller.h"
#include "DebugLog.h"
#include "VarnikPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>
#include <QSet>

namespace {

constexpr int kCycleSleepMs = 5000;

}  // namespace

ManagementCycle::ManagementCycle(QObject* parent)
    : WorkerBase(parent)
{
}

ManagementCycle::~ManagementCycle()
{
    Stop();
}

void ManagementCycle::Init(SharedPrinterList* list)
{
    m_printers = list;
}

void ManagementCycle::SlotTaskStart()
{
    if (m_taskStarted)
        return;
    m_bWriteList = true;
    CreateWorkingDirectories();
    // A queue stopped or resumed in CUPS reaches the list file at once, not at the next cycle.
    m_scheduler.FollowQueueStates(this);
    RunPassesUntilQuit(kCycleSleepMs, [this](bool) { RunCycle(); });
    m_scheduler.FollowQueueStates(nullptr);
    // Asked to quit: the cycle's step is done; the rest of the service follows.
    Stop();
}

void ManagementCycle::Stop()
{
    // The workers and the scheduler view wind down side by side; the subscription goes last,
    // when no worker can ask the scheduler any more.
    for (WorkerThread* thread : qAsConst(m_statusWorkers))
        thread->Worker()->RequestQuit();
    m_scheduler.StopWatching();
    StopStatusWorkers();
    m_scheduler.EndSubscription();
}

bool ManagementCycle::ListsDiffer(const QList<stPrinterManager>& shared, const QList<stPrinterInfo>& current)
{
    QList<stPrinterInfo> known;
    for (const stPrinterManager& entry : shared)
        known.append(entry.stInfo);
    return !FileContract::isSameListEntries(known, current);
}

void ManagementCycle::RunCycle()
{
    if (!m_printers)
        return;

    WriteHeartbeat();
    const QList<stPrinterInfo> current = GetPrinterInfo(true);
    VLOG("printer num:%d", static_cast<int>(current.size()));
    m_queueEvents.update(current);

    bool differ = false;
    {
        std::lock_guard<std::mutex> lock(m_printers->mutex);
        differ = ListsDiffer(m_printers->list, current);
    }

    if (differ) {
        // Workers are bound to positions and never stopped: after a shrink the idle
        // workers of the higher positions serve those positions again.
        CreateStatusWorkers(current.size());
        const QList<stPrinterManager> fresh = GetInitPrinterList(current);
        {
            std::lock_guard<std::mutex> lock(m_printers->mutex);
            m_printers->list = fresh;
        }
        // After the new list is in place: a worker writes only for the printer its position
        // holds, so no file removed here comes back.
        FileContract::removeStaleStatusFiles(current);
        // A worker waiting for its idle printer's next query takes up its new entry now.
        for (WorkerThread* thread : qAsConst(m_statusWorkers))
            thread->Worker()->Wake();
        m_bWriteList = true;
    }

    const QSet<QString> stopped = m_scheduler.StoppedQueues();
    if (stopped != m_stoppedQueues) {
        m_stoppedQueues = stopped;
        m_bWriteList = true;
    }
    SavePrinterInfo(current, m_bWriteList);

    {
        std::lock_guard<std::mutex> lock(m_printers->mutex);
        for (stPrinterManager& entry : m_printers->list)
            entry.bNeedStatus = CheckNeedStatus();
    }
    m_bWriteList = false;
}

void ManagementCycle::CreateStatusWorkers(int count)
{
    for (int i = m_statusWorkers.size(); i < count; ++i) {
        auto* worker = new StatusPoller(nullptr, StatusPoller::LinkFactory(), m_pollCadence);
        worker->Init(i, m_printers, &m_scheduler);
        worker->setMetrics(m_pMetrics);
        auto* thread = new WorkerThread(worker);
        thread->Start();
        m_statusWorkers.append(thread);
    }
}

QList<StatusPoller*> ManagementCycle::StatusWorkers() const
{
    QList<StatusPoller*> workers;
    for (const WorkerThread* thread : m_statusWorkers)
        workers.append(thread->WorkerAs<StatusPoller>());
    return workers;
}

void ManagementCycle::StopStatusWorkers()
{
    // Every worker hears the request first, so they end side by side.
    for (WorkerThread* thread : qAsConst(m_statusWorkers))
        thread->Worker()->RequestQuit();
    for (WorkerThread* thread : qAsConst(m_statusWorkers)) {
        thread->Stop(-1);
        delete thread;
    }
    m_statusWorkers.clear();
}

bool ManagementCycle::CreateWorkingDirectories()
{
    // Made with its mode set on the new directory, not left to the umask: every user's
    // tray program lists cfg/.
    const FileSafety::OwnDirectory cfg = FileSafety::RootDirectory(QStringLiteral("cfg"));
    if (!cfg.isSafe()) {
        VLOG("Cannot create %s: %s", QFile::encodeName(cfg.path()).data(), cfg.error().toLocal8Bit().data());
        return false;
    }
    return true;
}

QList<stPrinterManager> ManagementCycle::GetInitPrinterList(const QList<stPrinterInfo>& list)
{
    return initPrinterManagerList(list);
}

QList<stPrinterInfo> ManagementCycle::GetPrinterInfo(bool bCheckDriver)
{
    QFile file(VarnikPaths::CupsPrintersConf());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        file.setFileName(VarnikPaths::CupsPrintersConf() + QStringLiteral(".O"));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
    }
    PrintersConfParser::DriverCheck check;
    if (bCheckDriver)
        check = [this](const QString& name, QString& model) { return CheckDriverMatch(name, model); };
    else
        check = [](const QString&, QString&) { return true; };
    int leftOut = 0;
    int skipped = 0;
    QList<stPrinterInfo> queues = PrintersConfParser::Parse(file, check, &leftOut, &skipped);
    m_dropped.QueuesLeftOut(leftOut, FileContract::kMaxListedPrinters);
    m_dropped.LinesSkipped(file.fileName(), skipped, CappedLineReader::kMaxLineLength);
    return queues;
}

bool ManagementCycle::CheckDriverMatch(const QString& strName, QString& strModel)
{
    // A queue name is a single file name inside the PPD directory.
    if (!VarnikPaths::IsSafeFileName(strName))
        return false;
    QFile ppd(VarnikPaths::CupsPpdFile(strName));
    if (!ppd.exists() || !ppd.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    int skipped = 0;
    const bool found = PpdModelReader::FindModel(ppd, strModel, &skipped);
    m_dropped.LinesSkipped(ppd.fileName(), skipped, CappedLineReader::kMaxLineLength);
    return found;
}

void ManagementCycle::SavePrinterInfo(const QList<stPrinterInfo>& list, bool bWrite)
{
    const QString path = VarnikPaths::PrinterListFile();
    if (!bWrite && QFileInfo::exists(path)) {
        FileContract::keepPrinterListReadable();
        return;
    }
    QString error;
    if (!FileContract::writePrinterList(list, &error, m_stoppedQueues))
        EventLog::WriteLimited(path, EventLog::Level::Error, QStringLiteral("cannot write %1: %2").arg(path, error));
}

void ManagementCycle::WriteHeartbeat()
{
    const QString path = VarnikPaths::HeartbeatFile();
    const QDateTime now = QDateTime::currentDateTime();
    if (m_pMetrics && m_printers) {
        QList<stPrinterManager> printers;
        {
            std::lock_guard<std::mutex> lock(m_printers->mutex);
            printers = m_printers->list;
        }
        m_pMetrics->heartbeat(printers, now);
    }
    QString error;
    if (!FileContract::writeHeartbeat(now, &error)) {
        EventLog::WriteLimited(path, EventLog::Level::Error, QStringLiteral("cannot write %1: %2").arg(path, error));
        return;
    }
    if (EventLog::Recovered(path))
        EventLog::Write(EventLog::Level::Info, QStringLiteral("%1 written again").arg(path));
}
