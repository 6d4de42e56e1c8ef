// The USB printers of the supported models, known to one libusb context for the whole
// process. They are found once and the list is kept current by libusb's hot-plug events
// (where the platform has none, by a re-scan when a lookup fails, at most every few
// seconds); a printer's serial number is read once per plug-in.
//
// A session opens the known device and claims interface 0; its end releases and closes
// it, so the printer is free for the print backend between queries. Sessions on one
// device take turns (its interface can be claimed once); sessions on different devices
// run side by side, so a printer that never answers holds back no other.
//
// A kernel printer driver bound to a watched printer is detached once, by the first
// session after the watch starts, and attached again when the last watch of the printer
// ends or the registry shuts down. A printer that nobody watches gets the driver back at
// the end of each session.
#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

class UsbDeviceRegistry
{
public:
    struct Device;

    // One query's hold on a printer: the device's turn, the open handle and the claim,
    // given back in that reverse order when the session ends.
    class Session
    {
    public:
        Session() = default;
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        libusb_device_handle* handle() const { return m_handle; }

        // The cancel request leaves the interface to libusb_close.
        void setReleaseOnClose(bool release) { m_bReleaseOnClose = release; }

    private:
        friend class UsbDeviceRegistry;
        // Gives back all but the registry's lifetime.
        void end();
        std::shared_lock<std::shared_mutex> m_lifetime;  // the registry stays open meanwhile
        std::shared_ptr<Device> m_device;
        std::unique_lock<std::mutex> m_turn;
        libusb_device_handle* m_handle = nullptr;
        bool m_bClaimed = false;
        bool m_bReleaseOnClose = true;
        bool m_bAttachAtEnd = false;  // the driver was detached for this session only
    };

    enum class HotplugMode
    {
        Automatic,  // hot-plug events where libusb has them
        Rescan,     // re-scan the bus after a failed lookup, as where it has none
    };

    // The registry of this process, made on first use; its drivers are attached again and
    // its context closed when the process exits.
    static UsbDeviceRegistry& instance();

    explicit UsbDeviceRegistry(HotplugMode mode = HotplugMode::Automatic);
    ~UsbDeviceRegistry();
    UsbDeviceRegistry(const UsbDeviceRegistry&) = delete;
    UsbDeviceRegistry& operator=(const UsbDeviceRegistry&) = delete;

    // Opens the printer that uri (a device URI, "usb://" optional) names and claims its
    // interface 0 for session. 0, or the codes of UsbPrinterAccess::GetUSBStatus: -1 no
    // model in uri, -2 no libusb context, -3 the bus cannot be listed, -4 the printer or
    // the last device looked at cannot be opened or read, -5 no such printer on the bus,
    // -6 interface 0 cannot be claimed. cancelLogs writes the cancel request's log lines.
    int open(const QString& uri, Session& session, bool cancelLogs);

    // The service starts or stops watching the printer that uri names (counted: several
    // watches of one uri end with the last).
    void watch(const QString& uri);
    void unwatch(const QString& uri);

    // Attaches every driver still detached, stops the hot-plug events and closes the
    // context; later sessions fail with -2.
    void shutdown();

    bool usesHotplug() const { return m_bHotplug; }

    static QString normalizedUri(const QString& uri);

private:
    static int onHotplug(libusb_context* ctx, libusb_device* device, int event, void* userData);
    void deviceArrived(libusb_device* device);
    void deviceLeft(libusb_device* device);
    // Runs the hot-plug callbacks libusb has queued, without waiting.
    void dispatchEvents();
    // Takes in the device events that libusb has not yet reported.
    void catchUp();
    // After a failed lookup: the events not yet reported, or a re-scan when one is due.
    enum class Refresh
    {
        Done,
        NotDue,
        Failed,
    };
    Refresh refresh();
    // Lists the bus where libusb has no hot-plug events; false when it cannot.
    bool rescan();

    struct Search
    {
        std::shared_ptr<Device> device;
        int iCode = 0;
    };
    Search find(const QString& uri, int vid, int pid);
    // Takes device's turn, opens it, detaches a bound driver and claims interface 0 for
    // session: 0, -4, -6, or a positive value when the device has left the bus.
    int start(const std::shared_ptr<Device>& device, const QString& key, Session& session, bool cancelLogs);
    // Opens device (logging a failure for the journal, limited); the libusb result.
    static int openDevice(Device& device, libusb_device_handle** handle);
    // Reads the device's serial number unless known; false when it cannot be read.
    bool readSerial(const std::shared_ptr<Device>& device, int* lastCall);
    void attachDriver(const std::shared_ptr<Device>& device);

    libusb_context* m_ctx = nullptr;
    bool m_bHotplug = false;
    int m_callback = 0;
    bool m_bCallbackRegistered = false;

    // Held shared by every session and exclusively by shutdown, which so waits for them.
    std::shared_mutex m_lifetime;
    std::mutex m_mutex;  // what follows; never held across a libusb call that handles events
    bool m_bClosed = false;
    std::vector<std::shared_ptr<Device>> m_devices;  // on the bus, in libusb's order
    QHash<QString, int> m_watches;                    // watched uri -> number of watches
    std::chrono::steady_clock::time_point m_lastRescan;
};
