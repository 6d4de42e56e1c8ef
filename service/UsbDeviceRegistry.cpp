#include "UsbDeviceRegistry.h"

#include "DebugLog.h"
#include "EventLog.h"
#include "PrinterRecords.h"

#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <libusb.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kSerialBufferSize = 64;
// What start() returns for a device that left the bus (no code of the session's own).
constexpr int kDeviceGone = 1;
// Where the platform has no hot-plug events, a failed lookup lists the bus again at
// most this often.
constexpr auto kRescanInterval = std::chrono::seconds(3);

QString SerialOfUri(const QString& uri)
{
    const QUrl url(uri, QUrl::TolerantMode);
    return QUrlQuery(url).queryItemValue(QStringLiteral("serial"), QUrl::FullyDecoded);
}

bool IsSupportedModel(quint16 vid, quint16 pid)
{
    for (const stModelInfo& model : c_stModelInfoList) {
        if (model.iVID == vid && model.iPID == pid)
            return true;
    }
    return false;
}

QString NodeOf(libusb_device* device)
{
    return QStringLiteral("/dev/bus/usb/%1/%2")
        .arg(libusb_get_bus_number(device), 3, 10, QLatin1Char('0'))
        .arg(libusb_get_device_address(device), 3, 10, QLatin1Char('0'));
}

}  // namespace

struct UsbDeviceRegistry::Device
{
    explicit Device(libusb_device* dev, const libusb_device_descriptor& descriptor)
        : device(libusb_ref_device(dev))
        , vid(descriptor.idVendor)
        , pid(descriptor.idProduct)
        , iSerialIndex(descriptor.iSerialNumber)
    {
    }
    ~Device() { libusb_unref_device(device); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    libusb_device* const device;
    const quint16 vid;
    const quint16 pid;
    const quint8 iSerialIndex;
    std::mutex turn;  // one session at a time: interface 0 can be claimed once

    // Guarded by the registry's mutex.
    QString strSerial;
    bool bSerialKnown = false;
    bool bSerialFailed = false;   // the last read failed: tried after the other devices
    bool bDetachedWhileWatched = false;
    QSet<QString> setWatchers;    // watched uris whose sessions found the driver detached
};

UsbDeviceRegistry::Session::~Session()
{
    end();
}

void UsbDeviceRegistry::Session::end()
{
    if (m_handle != nullptr) {
        // The kernel binds its driver only to a released interface.
        if (m_bClaimed && (m_bReleaseOnClose || m_bAttachAtEnd))
            libusb_release_interface(m_handle, 0);
        if (m_bAttachAtEnd)
            libusb_attach_kernel_driver(m_handle, 0);
        libusb_close(m_handle);
    }
    m_handle = nullptr;
    m_bClaimed = false;
    m_bAttachAtEnd = false;
    if (m_turn.owns_lock())
        m_turn.unlock();
    m_device.reset();
}

UsbDeviceRegistry& UsbDeviceRegistry::instance()
{
    // Never destroyed, so that a late caller meets a closed registry instead of a
    // destroyed one; shut down when the process exits.
    static UsbDeviceRegistry* const registry = new UsbDeviceRegistry();
    struct ShutdownAtExit
    {
        ~ShutdownAtExit() { registry->shutdown(); }
    };
    static ShutdownAtExit shutdownAtExit;
    return *registry;
}

UsbDeviceRegistry::UsbDeviceRegistry(HotplugMode mode)
{
    if (libusb_init(&m_ctx) < 0) {
        m_ctx = nullptr;
        return;
    }
    m_bHotplug = mode == HotplugMode::Automatic && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0;
    if (m_bHotplug) {
        // The devices already on the bus are reported at once, in libusb's order.
        libusb_hotplug_callback_handle handle = 0;
        const int rc = libusb_hotplug_register_callback(
            m_ctx,
            static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            [](libusb_context* ctx, libusb_device* device, libusb_hotplug_event event, void* userData) {
                return onHotplug(ctx, device, static_cast<int>(event), userData);
            },
            this, &handle);
        m_bCallbackRegistered = rc == LIBUSB_SUCCESS;
        m_callback = handle;
        m_bHotplug = m_bCallbackRegistered;
    }
    if (!m_bHotplug)
        rescan();
}

UsbDeviceRegistry::~UsbDeviceRegistry()
{
    shutdown();
}

QString UsbDeviceRegistry::normalizedUri(const QString& uri)
{
    return uri.startsWith(QLatin1String("usb://")) ? uri.mid(6) : uri;
}

int UsbDeviceRegistry::onHotplug(libusb_context*, libusb_device* device, int event, void* userData)
{
    auto* self = static_cast<UsbDeviceRegistry*>(userData);
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
        self->deviceArrived(device);
    else if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT)
        self->deviceLeft(device);
    return 0;  // stay registered
}

void UsbDeviceRegistry::deviceArrived(libusb_device* device)
{
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(device, &descriptor) < 0
        || !IsSupportedModel(descriptor.idVendor, descriptor.idProduct))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& known : m_devices) {
        if (known->device == device)
            return;
    }
    m_devices.push_back(std::make_shared<Device>(device, descriptor));
    VLOG("USB printer %04x:%04x at %s on the bus", descriptor.idVendor, descriptor.idProduct,
         qPrintable(NodeOf(device)));
}

void UsbDeviceRegistry::deviceLeft(libusb_device* device)
{
    std::shared_ptr<Device> gone;  // released after the lock: the last reference unrefs the device
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
        if ((*it)->device == device) {
            gone = *it;
            m_devices.erase(it);
            VLOG("USB printer at %s left the bus", qPrintable(NodeOf(device)));
            break;
        }
    }
}

void UsbDeviceRegistry::dispatchEvents()
{
    if (!m_bHotplug)
        return;
    timeval now{0, 0};
    libusb_handle_events_timeout_completed(m_ctx, &now, nullptr);
}

void UsbDeviceRegistry::catchUp()
{
    // libusb takes in the device events still waiting when it is asked for its list.
    libusb_device** list = nullptr;
    if (libusb_get_device_list(m_ctx, &list) >= 0)
        libusb_free_device_list(list, 1);
    dispatchEvents();
}

bool UsbDeviceRegistry::rescan()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastRescan = std::chrono::steady_clock::now();
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_ctx, &list);
    if (count < 0)
        return false;
    std::vector<libusb_device*> present;
    for (ssize_t i = 0; i < count; ++i) {
        present.push_back(list[i]);
        deviceArrived(list[i]);
    }
    std::vector<std::shared_ptr<Device>> gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_devices.begin(); it != m_devices.end();) {
            if (std::find(present.begin(), present.end(), (*it)->device) == present.end()) {
                gone.push_back(*it);
                it = m_devices.erase(it);
            } else {
                ++it;
            }
        }
    }
    libusb_free_device_list(list, 1);
    return true;
}

int UsbDeviceRegistry::openDevice(Device& device, libusb_device_handle** handle)
{
    *handle = nullptr;
    const int rc = libusb_open(device.device, handle);
    // The journal says why a printer stays off-line: once, then every ten minutes.
    const QString node = NodeOf(device.device);
    const QString eventKey = QStringLiteral("usb-open ") + node;
    if (rc == LIBUSB_ERROR_NO_DEVICE) {
        *handle = nullptr;  // unplugged: the hot-plug event that drops it is on its way
        return rc;
    }
    if (rc < 0) {
        *handle = nullptr;
        const QString advice = rc == LIBUSB_ERROR_ACCESS
                                   ? QStringLiteral("run printer-service as root (its systemd unit does) or give it access "
                                                    "to the device node with a udev rule")
                                   : QStringLiteral("check the cable and that no other program holds the printer");
        EventLog::WriteLimited(eventKey, EventLog::Level::Error,
                               QStringLiteral("USB printer %1:%2 at %3 cannot be opened: %4; %5")
                                   .arg(device.vid, 4, 16, QLatin1Char('0'))
                                   .arg(device.pid, 4, 16, QLatin1Char('0'))
                                   .arg(node, QString::fromUtf8(libusb_strerror(static_cast<libusb_error>(rc))),
                                        advice));
        return rc;
    }
    if (EventLog::Recovered(eventKey))
        EventLog::Write(EventLog::Level::Info, QStringLiteral("USB printer at %1 opened again").arg(node));
    return rc;
}

bool UsbDeviceRegistry::readSerial(const std::shared_ptr<Device>& device, int* lastCall)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (device->bSerialKnown) {
            *lastCall = 0;
            return true;
        }
    }
    // Read under the device's turn, so that it meets no session of another thread.
    std::lock_guard<std::mutex> turn(device->turn);
    libusb_device_handle* opened = nullptr;
    *lastCall = openDevice(*device, &opened);
    if (*lastCall == LIBUSB_ERROR_NO_DEVICE)
        *lastCall = 0;  // gone from the bus: not a failed call
    if (opened == nullptr)
        return false;
    unsigned char serial[kSerialBufferSize];
    std::memset(serial, 0, sizeof serial);
    *lastCall = libusb_get_string_descriptor_ascii(opened, device->iSerialIndex, serial, sizeof serial);
    libusb_close(opened);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (*lastCall < 0) {
        device->bSerialFailed = true;
        return false;
    }
    const char* text = reinterpret_cast<const char*>(serial);
    device->strSerial = QString::fromLatin1(text, int(qstrnlen(text, sizeof serial)));
    device->bSerialKnown = true;
    device->bSerialFailed = false;
    return true;
}

UsbDeviceRegistry::Search UsbDeviceRegistry::find(const QString& uri, int vid, int pid)
{
    const QString wantedSerial = SerialOfUri(uri);
    for (int attempt = 0;; ++attempt) {
        Search result;
        std::vector<std::shared_ptr<Device>> candidates;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& device : m_devices) {
                if (device->vid == vid && device->pid == pid)
                    candidates.push_back(device);
            }
        }

        // Result of the last libusb call of the walk. No candidate leaves it at 0: no
        // printer on the bus is "not found", not a failed call.
        int iLastCall = 0;
        if (wantedSerial.isEmpty()) {
            // Without a serial number a URI names a printer only while it is the one
            // device of its model on the bus; with two, taking the first would report one
            // printer's state (and send its cancels) for the other.
            if (candidates.size() == 1) {
                result.device = candidates.front();
                return result;
            }
            if (candidates.size() > 1)
                VLOG("%d devices of the model and no serial number in the URI: none is taken",
                     int(candidates.size()));
        } else {
            // Devices whose serial number could not be read last time come last, so that a
            // printer that does not answer delays the lookup of the others at most once.
            for (const bool failedBefore : {false, true}) {
                for (const auto& device : candidates) {
                    bool bFailed = false;
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        bFailed = device->bSerialFailed;
                    }
                    if (bFailed != failedBefore)
                        continue;
                    if (!readSerial(device, &iLastCall))
                        continue;
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (device->strSerial.left(wantedSerial.size()).compare(wantedSerial, Qt::CaseInsensitive) == 0) {
                        result.device = device;
                        return result;
                    }
                }
            }
        }
        result.iCode = iLastCall < 0 ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_NOT_FOUND;  // -4 : -5

        if (attempt > 0)
            return result;
        const Refresh refreshed = refresh();
        if (refreshed == Refresh::Failed)
            result.iCode = LIBUSB_ERROR_ACCESS;  // -3
        if (refreshed != Refresh::Done)
            return result;
    }
}

UsbDeviceRegistry::Refresh UsbDeviceRegistry::refresh()
{
    if (m_bHotplug) {
        catchUp();
        return Refresh::Done;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::chrono::steady_clock::now() - m_lastRescan < kRescanInterval)
            return Refresh::NotDue;
    }
    return rescan() ? Refresh::Done : Refresh::Failed;
}

int UsbDeviceRegistry::open(const QString& uri, Session& session, bool cancelLogs)
{
    int vid = 0;
    int pid = 0;
    if (!getPrinterVidPid(uri, vid, pid))
        return -1;
    const QString key = normalizedUri(uri);

    session.m_lifetime = std::shared_lock<std::shared_mutex>(m_lifetime);
    bool bClosed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bClosed = m_bClosed;
    }
    if (m_ctx == nullptr || bClosed) {
        if (cancelLogs)
            VLOG("Init Error");
        return LIBUSB_ERROR_INVALID_PARAM;  // -2
    }

    dispatchEvents();
    for (int attempt = 0;; ++attempt) {
        const Search search = find(uri, vid, pid);
        if (search.iCode != 0) {
            if (cancelLogs) {
                if (search.iCode == LIBUSB_ERROR_ACCESS)
                    VLOG("Get Device Error");
                else if (search.iCode == LIBUSB_ERROR_NO_DEVICE)
                    VLOG("*** get_device_descriptor failed!");
                else
                    VLOG("Cannot open device");
            }
            return search.iCode;
        }
        const int code = start(search.device, key, session, cancelLogs);
        if (code != kDeviceGone)
            return code;
        // Unplugged, and maybe plugged in again, with its device events not yet in: the
        // search is made once more after them, else it is not on the bus, as it will be.
        session.end();
        if (attempt > 0 || refresh() != Refresh::Done) {
            if (cancelLogs)
                VLOG("Cannot open device");
            return LIBUSB_ERROR_NOT_FOUND;  // -5
        }
    }
}

int UsbDeviceRegistry::start(const std::shared_ptr<Device>& device, const QString& key, Session& session,
                             bool cancelLogs)
{
    session.m_device = device;
    session.m_turn = std::unique_lock<std::mutex>(device->turn);
    const int opened = openDevice(*device, &session.m_handle);
    if (opened == LIBUSB_ERROR_NO_DEVICE)
        return kDeviceGone;
    if (opened < 0) {
        if (cancelLogs)
            VLOG("Cannot open device");
        return LIBUSB_ERROR_NO_DEVICE;  // -4
    }

    // A watched printer keeps its driver detached until the watch ends; a driver bound
    // again meanwhile (by a print backend that attached it after its job) is detached
    // again. Any other printer gets its driver back when the session ends.
    const int active = libusb_kernel_driver_active(session.m_handle, 0);
    if (active == LIBUSB_ERROR_NO_DEVICE)
        return kDeviceGone;
    if (active == 1 && cancelLogs)
        VLOG("Kernel Driver Active");
    if (active == 1 && libusb_detach_kernel_driver(session.m_handle, 0) == 0) {
        VLOG(cancelLogs ? "Kernel Driver Detached!" : "1");
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_watches.contains(key)) {
            device->bDetachedWhileWatched = true;
            device->setWatchers.insert(key);
        } else {
            session.m_bAttachAtEnd = true;
        }
    } else {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (device->bDetachedWhileWatched && m_watches.contains(key))
            device->setWatchers.insert(key);
    }

    const int claimed = libusb_claim_interface(session.m_handle, 0);
    if (claimed == LIBUSB_ERROR_NO_DEVICE)
        return kDeviceGone;
    if (claimed < 0) {
        if (cancelLogs)
            VLOG("Cannot Claim Interface");
        return LIBUSB_ERROR_BUSY;  // -6
    }
    session.m_bClaimed = true;
    return 0;
}

void UsbDeviceRegistry::watch(const QString& uri)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_watches[normalizedUri(uri)];
}

void UsbDeviceRegistry::unwatch(const QString& uri)
{
    const QString key = normalizedUri(uri);
    std::vector<std::shared_ptr<Device>> toAttach;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_watches.find(key);
        if (it == m_watches.end())
            return;
        if (--it.value() > 0)
            return;
        m_watches.erase(it);
        for (const auto& device : m_devices) {
            if (device->setWatchers.remove(key) && device->setWatchers.isEmpty() && device->bDetachedWhileWatched)
                toAttach.push_back(device);
        }
    }
    std::shared_lock<std::shared_mutex> lifetime(m_lifetime);
    for (const auto& device : toAttach)
        attachDriver(device);
}

void UsbDeviceRegistry::attachDriver(const std::shared_ptr<Device>& device)
{
    std::lock_guard<std::mutex> turn(device->turn);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ctx == nullptr || !device->bDetachedWhileWatched || !device->setWatchers.isEmpty())
            return;
        device->bDetachedWhileWatched = false;
    }
    libusb_device_handle* handle = nullptr;
    if (openDevice(*device, &handle) < 0)
        return;
    const int rc = libusb_attach_kernel_driver(handle, 0);
    VLOG("kernel driver of the USB printer at %s attached again: %s", qPrintable(NodeOf(device->device)),
         libusb_error_name(rc));
    libusb_close(handle);
}

void UsbDeviceRegistry::shutdown()
{
    // Waits for the sessions under way (each ends within its transfer time-out).
    std::unique_lock<std::shared_mutex> lifetime(m_lifetime);
    std::vector<std::shared_ptr<Device>> devices;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bClosed)
            return;
        m_bClosed = true;
        devices = m_devices;
        for (const auto& device : devices)
            device->setWatchers.clear();
    }
    if (m_ctx == nullptr)
        return;
    for (const auto& device : devices)
        attachDriver(device);
    if (m_bCallbackRegistered)
        libusb_hotplug_deregister_callback(m_ctx, m_callback);
    devices.clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_devices.clear();
    }
    libusb_exit(m_ctx);
    m_ctx = nullptr;
}
