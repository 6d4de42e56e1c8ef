#include "StatusPoller.h"

#include "ServiceMetrics.h"

#include "CupsJobWatch.h"
#include "CupsSchedulerView.h"
#include "PrinterEventReporter.h"
#include "FileContract.h"
#include "PrinterStateBuilder.h"
#include "PrinterStatusQuery.h"
#include "UdpPrinterSocket.h"
#include "UsbPrinterAccess.h"
#include "DebugLog.h"
#include "VarnikPaths.h"
#include "NpaFrame.h"

#include <QDeadlineTimer>

#include <mutex>

#include <algorithm>
#include <cstring>

namespace {

// A USB KZ reply of at least this many buffer bytes holds a frame header to check: the
// "VMCS" mark right behind the prefix and the result byte behind the header.
constexpr unsigned long kKzHeaderCheckLength = 30;
constexpr unsigned long kKzMarkOffset = FileContract::kReplyPrefix;
constexpr unsigned long kKzResultOffset = FileContract::kReplyPrefix + NPA::kHeaderSize;
constexpr int kJobChecksPerPass = 10;
constexpr int kNetworkFailLimit = 5;
constexpr int kUsbPrinterGone = -5;

QByteArray Local8(const QString& text)
{
    return text.toLocal8Bit();
}

}  // namespace

StatusPoller::StatusPoller(QObject* parent)
    : WorkerBase(parent)
{
    InitStPrinterInfo(m_stCurrentPrinter.stInfo);
    InitStPrinterState(m_stCurrentPrinter.stState);
    m_sinceQuery.start();
}

StatusPoller::~StatusPoller()
{
    if (m_pScheduler)
        m_pScheduler->Unfollow(this);
}

void StatusPoller::Init(int index, SharedPrinterList* list, CupsSchedulerView* scheduler)
{
    m_iPrinterIndex = index;
    m_pListPrinter = list;
    m_pScheduler = scheduler;
}

const QByteArray& StatusPoller::StatusRequest()
{
    return PrinterStatusQuery::StandardStatusRequest();
}

const QByteArray& StatusPoller::CancelDatagram()
{
    static const QByteArray datagram = QByteArray::fromHex("a13400000000f903");
    return datagram;
}

void StatusPoller::SlotTaskStart()
{
    // A pass sleeps as long as its printer's cadence asks.
    RunPassesUntilQuit(0, [this](bool) { RunPass(); });
}

bool StatusPoller::RunPass()
{
    int sleepMs = 1000;

    QString queue;
    bool inList = false;
    if (m_pListPrinter && m_iPrinterIndex >= 0) {
        std::lock_guard<std::mutex> lock(m_pListPrinter->mutex);
        inList = m_iPrinterIndex < m_pListPrinter->list.size();
        if (inList)
            queue = m_pListPrinter->list.at(m_iPrinterIndex).stInfo.strPrinterName;
    }
    if (!inList) {
        if (m_pScheduler)
            m_pScheduler->Unfollow(this);
        return WaitForSleep(1000);
    }
    // The view wakes this worker when the queue's state or jobs change.
    if (m_pScheduler)
        m_pScheduler->Follow(this, queue);

    if (!CheckNeedStatus(sleepMs)) {
        if (!m_pScheduler)
            return WaitForSleep(sleepMs);
        // An idle, ready printer: until it is due for a query, only a change of its queue
        // (or of the list) matters, and the view says when.
        WaitForWake(static_cast<int>(std::max<qint64>(1, kIdleQueryIntervalMs - m_sinceQuery.elapsed())));
        return IsQuitRequested();
    }

    {
        std::lock_guard<std::mutex> lock(m_pListPrinter->mutex);
        if (m_iPrinterIndex >= m_pListPrinter->list.size())
            return IsQuitRequested();  // the list shrank meanwhile
        m_stCurrentPrinter = m_pListPrinter->list.at(m_iPrinterIndex);
    }

    const bool queried = m_stCurrentPrinter.bNeedStatus;
    const int queryResult = queried ? QueryPrinter() : -1;

    const bool quit = m_pScheduler ? CheckJobsWhenWoken(sleepMs) : CheckJobsOnSchedule(sleepMs);

    bool wroteBack = false;
    {
        std::lock_guard<std::mutex> lock(m_pListPrinter->mutex);
        if (m_iPrinterIndex < m_pListPrinter->list.size()) {
            stPrinterManager& entry = m_pListPrinter->list[m_iPrinterIndex];
            if (FileContract::IsSamePrinter(entry.stInfo, m_stCurrentPrinter.stInfo)) {
                m_stCurrentPrinter.bNeedStatus = entry.bNeedStatus;
                entry = m_stCurrentPrinter;
                wroteBack = true;
            }
        }
    }
    if (m_pMetrics && queried && wroteBack) {
        // The metrics show the last reply as the desktop reads it (the service's own reading
        // of a KZ reply keeps neither its faults nor its toner level), until the printer is
        // off-line.
        const stPrinterState& state = m_stCurrentPrinter.stState;
        m_pMetrics->printerPassed(m_stCurrentPrinter.stInfo,
                                  state.enCurrentStatus == PRINTER_STATUS_OFFLINE ? state : m_stateAsShown,
                                  queryResult == 0);
    }
    return quit || IsQuitRequested();
}

bool StatusPoller::CheckJobsOnSchedule(int sleepMs)
{
    // The job checks keep their places in the sleep whatever a check costs, so that the
    // next query comes sleepMs after this one's end.
    // The time passed is the clock's, but never less than the sleeps asked for so far
    // (a sleep may end early, or, in a test, take no time at all).
    QElapsedTimer sinceQuery;
    sinceQuery.start();
    qint64 slept = 0;
    bool quit = false;
    for (int i = 0; i < kJobChecksPerPass && !quit; ++i) {
        CheckJobStatus();
        const qint64 due = static_cast<qint64>(sleepMs) * (i + 1) / kJobChecksPerPass;
        const qint64 wait = std::max<qint64>(0, due - std::max(sinceQuery.elapsed(), slept));
        slept += wait;
        quit = WaitForSleep(static_cast<int>(wait));
    }
    return quit;
}

bool StatusPoller::CheckJobsWhenWoken(int sleepMs)
{
    // The view looks at the scheduler every 100 ms and wakes this worker when the queue's
    // jobs change; a look at unchanged jobs would decide nothing new.
    QDeadlineTimer nextQuery(sleepMs);
    CheckJobStatus();
    while (!IsQuitRequested() && !nextQuery.hasExpired()) {
        if (WaitForWake(static_cast<int>(std::max<qint64>(1, nextQuery.remainingTime()))))
            CheckJobStatus();
    }
    return IsQuitRequested();
}

int StatusPoller::QueryPrinter()
{
    const stPrinterInfo& info = m_stCurrentPrinter.stInfo;
    const QByteArray name = Local8(info.strPrinterName);
    VLOG("try to connect %s", name.constData());
    m_sinceQuery.start();
    const bool usb = info.iConnectType == ConnectionType::Usb;
    int ret = 0;
    if (usb)
        ret = GetPrinterStatusUSB(info.strPort);
    else if (FileContract::IsKZFamily(info))
        ret = GetPrinterStatusUDP_KZ(info.strPort);
    else
        ret = GetPrinterStatusUDP(info.strPort);

    if (ret < 0) {
        VLOG("connect %s fail, ret = %d", name.constData(), ret);
        int failures = 1;
        bool gone = false;
        if (usb) {
            gone = ret == kUsbPrinterGone;
        } else {
            failures = ++m_stCurrentPrinter.stState.iFailCount;
            gone = failures > kNetworkFailLimit;
        }
        if (gone)
            MarkPrinterGone();
        Events().QueryFailed(failures, gone, PrinterEventReporter::QueryFailureText(usb, ret));
    } else {
        Events().QueryOk(m_stateAsShown);
    }
    return ret;
}

bool StatusPoller::CheckNeedStatus(int& sleepMs)
{
    ConnectionType connectType = ConnectionType::Unknown;
    int status = PRINTER_STATUS_OFFLINE;
    int failCount = 0;
    QString queue;
    {
        if (!m_pListPrinter)
            return false;
        std::lock_guard<std::mutex> lock(m_pListPrinter->mutex);
        if (m_iPrinterIndex < 0 || m_iPrinterIndex >= m_pListPrinter->list.size())
            return false;
        const stPrinterManager& entry = m_pListPrinter->list.at(m_iPrinterIndex);
        connectType = entry.stInfo.iConnectType;
        status = entry.stState.enCurrentStatus;
        failCount = entry.stState.iFailCount;
        queue = entry.stInfo.strPrinterName;
    }

    if (connectType == ConnectionType::Usb) {
        sleepMs = 1500;
        return true;
    }
    sleepMs = 100;
    if (status == PRINTER_STATUS_OFFLINE) {
        sleepMs = 10000;
        return true;
    }
    if (status == PRINTER_STATUS_READY) {
        if (QueueIsPrinting(queue)) {
            sleepMs = 1000;
            return true;
        }
        // A ready printer that stopped answering is asked at the busy cadence until it
        // answers again or counts as off-line.
        if (failCount > 0) {
            sleepMs = 1000;
            return true;
        }
        return m_sinceQuery.hasExpired(kIdleQueryIntervalMs);
    }
    sleepMs = 1000;
    return true;
}

bool StatusPoller::QueueIsPrinting(const QString& queue)
{
    if (!m_pScheduler)
        return false;
    const CupsReply<CupsQueueState> state = m_pScheduler->QueueState(queue);
    return state.Ok() && state.value == CupsQueueState::Processing;
}

bool StatusPoller::CheckRecvBufChange(const unsigned char* buf, unsigned long len)
{
    return m_publisher.Changed(buf, len);
}

bool StatusPoller::CheckRecvBufChange_KZFrame(const unsigned char* buf, unsigned long len)
{
    return m_publisher.ChangedIgnoringFrameStamp(buf, len);
}

bool StatusPoller::ServesCurrentPrinter() const
{
    return m_iPrinterIndex >= 0 && m_iPrinterIndex < m_pListPrinter->list.size()
           && FileContract::IsSamePrinter(m_pListPrinter->list.at(m_iPrinterIndex).stInfo, m_stCurrentPrinter.stInfo);
}

int StatusPoller::HandleReply(const unsigned char* buf, unsigned long len, Family family, bool logFileState,
                                     bool ignoreFrameStamp)
{
    if (!buf)
        return -1;
    const QString& queue = m_stCurrentPrinter.stInfo.strPrinterName;
    StatusFilePublisher::Outcome published = StatusFilePublisher::Outcome::NoFile;
    {
        // Written only while this position still holds the printer, under the list's lock:
        // the management cycle removes the files of queues that left the list after it has
        // replaced the list, so a reply that comes in late cannot bring such a file back.
        std::unique_lock<std::mutex> lock;
        if (m_pListPrinter)
            lock = std::unique_lock<std::mutex>(m_pListPrinter->mutex);
        if (!m_pListPrinter || ServesCurrentPrinter())
            published = m_publisher.Publish(queue, buf, len, ignoreFrameStamp, logFileState);
    }
    if (published == StatusFilePublisher::Outcome::Failed) {
        VLOG("cannot write the status file of %s: %s", Local8(queue).constData(),
             Local8(m_publisher.LastError()).constData());
        Events().WriteFailed(VarnikPaths::StatusFile(queue), m_publisher.LastError());
    } else if (published == StatusFilePublisher::Outcome::Written) {
        Events().WriteOk(VarnikPaths::StatusFile(queue));
    }

    const ReplyLayout layout = family == Family::Standard ? ReplyLayout::Standard : ReplyLayout::KZ;
    if (!StateFromReply(buf, len, layout, ProgramKind::Service, &m_stCurrentPrinter.stState))
        return -1;
    // The service's own reading of a KZ reply keeps no error or warning codes; the journal
    // names the codes that the desktop shows, so those come from the tool's reading.
    m_stateAsShown = m_stCurrentPrinter.stState;
    if (layout == ReplyLayout::KZ)
        StateFromReply(buf, len, layout, ProgramKind::Tool, &m_stateAsShown);
    return 0;
}

int StatusPoller::CheckPrinterStatus(const unsigned char* buf, unsigned long len)
{
    return HandleReply(buf, len, Family::Standard, false);
}

int StatusPoller::CheckPrinterStatus_USB_KZ(const unsigned char* buf, unsigned long len)
{
    if (!buf)
        return -1;
    // A reply long enough to hold an NPA frame header must be one that reports success.
    if (len >= kKzHeaderCheckLength) {
        const bool magic = std::memcmp(buf + kKzMarkOffset, "VMCS", 4) == 0;
        const unsigned char result = len > kKzResultOffset ? buf[kKzResultOffset] : 0;
        if (!magic || result != 0) {
            VLOG("Check NPA respose failed");
            return -1;
        }
    }
    return HandleReply(buf, len, Family::KZ, true);
}

int StatusPoller::CheckPrinterStatus_UDP_KZ(const unsigned char* buf, unsigned long len)
{
    // An unchanged printer then leaves its status file (and the tool) alone.
    return HandleReply(buf, len, Family::KZ, false, true);
}

void StatusPoller::MarkPrinterGone()
{
    m_publisher.Remove(m_stCurrentPrinter.stInfo.strPrinterName);
    ResetStateToOffline(m_stCurrentPrinter.stState);
}

namespace {

const unsigned char* Bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

unsigned long Length(const QByteArray& data)
{
    return static_cast<unsigned long>(data.size());
}

}  // namespace

int StatusPoller::GetPrinterStatusUSB(const QString& port)
{
    const bool kz = FileContract::IsKZFamily(m_stCurrentPrinter.stInfo);
    QByteArray reply;
    const int ret = PrinterStatusQuery::AskUsb(port, kz, &reply);
    if (ret != 0)
        return ret;
    return kz ? CheckPrinterStatus_USB_KZ(Bytes(reply), Length(reply)) : CheckPrinterStatus(Bytes(reply), Length(reply));
}

int StatusPoller::GetPrinterStatusUDP(const QString& address)
{
    QByteArray reply;
    const int ret = PrinterStatusQuery::AskNetwork(address, &reply);
    return ret != 0 ? ret : CheckPrinterStatus(Bytes(reply), Length(reply));
}

int StatusPoller::GetPrinterStatusUDP_KZ(const QString& address)
{
    QByteArray reply;
    const int ret = PrinterStatusQuery::AskNetworkKz(address, &reply);
    return ret != 0 ? ret : CheckPrinterStatus_UDP_KZ(Bytes(reply), Length(reply));
}

int StatusPoller::CheckJobStatus()
{
    stPrinterManager& printer = m_stCurrentPrinter;
    VLOG("job.size:%d", static_cast<int>(printer.listJob.size()));
    if (!m_pScheduler)
        return 0;

    const CupsReply<QList<CupsJob>> active = m_pScheduler->ActiveJobs(printer.stInfo.strPrinterName);
    if (!active.Ok())
        return 0;
    CupsSchedulerView* scheduler = m_pScheduler;
    const CupsJobWatch::Result result = CupsJobWatch::Check(
        active.value, printer.listJob, [scheduler](int jobId) { return scheduler->FinishedJob(jobId); });

    const QByteArray name = Local8(printer.stInfo.strPrinterName);
    for (int jobId : result.cancelJobIds) {
        const bool usb = printer.stInfo.iConnectType == ConnectionType::Usb;
        int sent = 0;
        if (usb) {
            VLOG("Cancel printer job:%s (job %d)", name.constData(), jobId);
            sent = CancelPrinterJob(printer.stInfo.strPort);
        } else {
            VLOG("Cancel printer NET job:%s (job %d)", name.constData(), jobId);
            sent = CancelPrinterNetJob(printer.stInfo.strPort);
        }
        Events().CancelSent(QString::number(jobId), sent >= 0,
                            sent >= 0 ? QString() : PrinterEventReporter::QueryFailureText(usb, sent));
    }

    for (int i = 0; i < result.listJob.size(); ++i) {
        VLOG("job[%d] status: %d jobid:%s ", i, result.listJob.at(i).iJobStatus,
             Local8(result.listJob.at(i).strJobID).constData());
    }
    printer.listJob = result.listJob;
    return 0;
}

PrinterEventReporter& StatusPoller::Events()
{
    const QString& queue = m_stCurrentPrinter.stInfo.strPrinterName;
    if (!m_pEvents || m_pEvents->Queue() != queue)
        m_pEvents = std::make_unique<PrinterEventReporter>(queue);
    return *m_pEvents;
}

int StatusPoller::CancelPrinterJob(const QString& uri)
{
    return UsbPrinterAccess::CancelPrinterJob(uri);
}

int StatusPoller::CancelPrinterNetJob(const QString& address)
{
    VLOG("strPort:%s\n", Local8(address).constData());
    if (address.isEmpty())
        return -1;
    const int ret = UdpPrinterSocket::Send(address, CancelDatagram());
    if (ret != UdpPrinterSocket::Ok)
        return ret;
    VLOG("cancel job\n");
    return 0;
}
