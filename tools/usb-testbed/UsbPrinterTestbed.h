// Emulated USB printers for the real libusb: a umockdev testbed with one device record
// and one ioctl handler per printer. The handler answers what libusb sends on the usbfs
// node (string descriptors, driver query, detach and attach, interface claim and release, and
// the printer's control requests) from the printer's EmulatedPrinterStatus, and records
// the printer requests it received.
//
// The process (or the child that talks to the printers) must run with the umockdev
// preload library; one testbed per process.
#pragma once

#include "EmulatedPrinterStatus.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

struct _UMockdevTestbed;

class UsbPrinterTestbed
{
public:
    // Called on the handler's thread for every printer request (8-byte setup packet).
    using RequestObserver = std::function<void(int index, const QByteArray& setup)>;

    UsbPrinterTestbed();
    ~UsbPrinterTestbed();
    UsbPrinterTestbed(const UsbPrinterTestbed&) = delete;
    UsbPrinterTestbed& operator=(const UsbPrinterTestbed&) = delete;

    // True when this process runs with the umockdev preload library.
    static bool InMockEnvironment();
    // Path of the preload library to give a child process in LD_PRELOAD.
    static QByteArray PreloadLibrary();
    // Returns true when the preload library is active; otherwise replaces the process
    // (same pid) with itself under LD_PRELOAD, and returns false only when that fails.
    // The process that holds the testbed needs it too: device events are sent through
    // the testbed's /sys.
    static bool EnsurePreloaded(char** argv);

    bool isValid() const { return m_testbed != nullptr; }
    QString rootDir() const;
    QString lastError() const { return m_strError; }

    // Adds a printer with the given ids and USB serial number (printable ASCII without
    // spaces, at most 60 characters). Returns its index, or -1 with lastError() set.
    int addPrinter(quint16 vid, quint16 pid, const QString& serial, SimFamily family);
    int printerCount() const { return static_cast<int>(m_devices.size()); }

    // Replaces what the printer reports; a change of bPresent unplugs or replugs it.
    bool setStatus(int index, const EmulatedPrinterStatus& status);
    // The same from control text (see EmulatedPrinterStatus); "" restores the defaults.
    bool setControlText(int index, const QByteArray& text);
    EmulatedPrinterStatus status(int index) const;
    QString serial(int index) const;

    // What the printer answers to its status request now (standard layout or NPA
    // frame), as the emulated device sends it.
    QByteArray statusReply(int index) const;
    static QByteArray StatusReply(const EmulatedPrinterStatus& status, SimFamily family);
    bool setPresent(int index, bool present);

    // Turns the printer's device node into something that cannot be opened.
    bool makeUnopenable(int index);

    QList<QByteArray> requests(int index) const;  // setup packets of printer requests, in order
    int cancelCount(int index) const;
    int claimCount(int index) const;
    int releaseCount(int index) const;
    int disconnectCount(int index) const;
    int connectCount(int index) const;  // kernel driver attached again
    void clearRecords(int index);

    void setRequestObserver(RequestObserver observer);

    struct Device;

    // Used by the ioctl handler.
    void recordRequest(int index, const QByteArray& setup);
    bool claim(int index);
    void release(int index);
    bool driverDisconnect(int index);
    bool driverConnect(int index);

private:
    bool attach(Device& device);
    void detach(Device& device);
    Device* device(int index) const;

    _UMockdevTestbed* m_testbed = nullptr;
    std::vector<std::unique_ptr<Device>> m_devices;
    mutable QMutex m_mutex;  // status and records, shared with the handler's thread
    RequestObserver m_observer;
    QString m_strError;
};
