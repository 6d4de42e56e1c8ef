#include "UsbPrinterAccess.h"

#include "EventLog.h"
#include "FileContract.h"
#include "PrinterRecords.h"
#include "DebugLog.h"

#include <QUrl>
#include <QUrlQuery>

#include <libusb.h>

#include <cstring>
#include <mutex>

namespace {

constexpr int kSerialBufferSize = 64;
constexpr int kCancelBufferSize = 1024;
constexpr int kCancelDataOffset = FileContract::kReplyPrefix;  // the same prefix as a status reply

QString SerialOfUri(const QString& uri)
{
    const QUrl url(uri, QUrl::TolerantMode);
    return QUrlQuery(url).queryItemValue(QStringLiteral("serial"), QUrl::FullyDecoded);
}

}  // namespace

struct UsbPrinterAccess::Session
{
    // Held from the start of a session to its end (released after the members below).
    std::unique_lock<std::mutex> turn;
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session()
    {
        if (handle != nullptr) {
            // The kernel binds its driver only to a released interface.
            if (bClaimed && (bReleaseOnClose || bDetached))
                libusb_release_interface(handle, 0);
            if (bDetached)
                libusb_attach_kernel_driver(handle, 0);
            libusb_close(handle);
        }
        if (ctx != nullptr)
            libusb_exit(ctx);
    }

    // Detaches a kernel driver bound to interface 0 (printing through it resumes when
    // the session ends); true when one was detached.
    bool DetachKernelDriver()
    {
        bDetached = libusb_kernel_driver_active(handle, 0) == 1 && libusb_detach_kernel_driver(handle, 0) == 0;
        return bDetached;
    }

    libusb_context* ctx = nullptr;
    libusb_device_handle* handle = nullptr;
    bool bClaimed = false;
    bool bReleaseOnClose = true;
    bool bDetached = false;
};

libusb_device_handle* UsbPrinterAccess::OpenIfSerialMatches(libusb_device* device,
                                                           const libusb_device_descriptor& descriptor,
                                                           const QString& wantedSerial, int* lastCall)
{
    libusb_device_handle* candidate = nullptr;
    *lastCall = libusb_open(device, &candidate);
    // The journal says why a printer stays off-line: once, then every ten minutes.
    const QString node = QStringLiteral("/dev/bus/usb/%1/%2")
                             .arg(libusb_get_bus_number(device), 3, 10, QLatin1Char('0'))
                             .arg(libusb_get_device_address(device), 3, 10, QLatin1Char('0'));
    const QString eventKey = QStringLiteral("usb-open ") + node;
    if (*lastCall < 0) {
        const QString advice = *lastCall == LIBUSB_ERROR_ACCESS
                                   ? QStringLiteral("run printer-service as root (its systemd unit does) or give it access "
                                                    "to the device node with a udev rule")
                                   : QStringLiteral("check the cable and that no other program holds the printer");
        EventLog::WriteLimited(eventKey, EventLog::Level::Error,
                               QStringLiteral("USB printer %1:%2 at %3 cannot be opened: %4; %5")
                                   .arg(descriptor.idVendor, 4, 16, QLatin1Char('0'))
                                   .arg(descriptor.idProduct, 4, 16, QLatin1Char('0'))
                                   .arg(node, QString::fromUtf8(libusb_strerror(static_cast<libusb_error>(*lastCall))),
                                        advice));
        return nullptr;  // this device cannot be opened: the search goes on with the next one
    }
    if (EventLog::Recovered(eventKey))
        EventLog::Write(EventLog::Level::Info, QStringLiteral("USB printer at %1 opened again").arg(node));

    unsigned char serial[kSerialBufferSize];
    std::memset(serial, 0, sizeof serial);
    *lastCall = libusb_get_string_descriptor_ascii(candidate, descriptor.iSerialNumber, serial, sizeof serial);
    if (*lastCall < 0) {
        libusb_close(candidate);
        return nullptr;
    }

    const char* text = reinterpret_cast<const char*>(serial);
    const QString deviceSerial = QString::fromLatin1(text, int(qstrnlen(text, sizeof serial)));
    if (deviceSerial.left(wantedSerial.size()).compare(wantedSerial, Qt::CaseInsensitive) == 0)
        return candidate;
    libusb_close(candidate);
    return nullptr;
}

UsbPrinterAccess::SearchResult UsbPrinterAccess::FindPrinter(libusb_context* ctx, const QString& uri,
                                                             int vid, int pid,
                                                             libusb_device_handle** handle)
{
    SearchResult result;
    *handle = nullptr;

    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(ctx, &list);
    if (count < 0) {
        result.iCode = LIBUSB_ERROR_ACCESS;  // -3
        return result;
    }

    const QString wantedSerial = SerialOfUri(uri);
    // Result of the last libusb call of the walk. An empty list leaves it at 0: no
    // printer on the bus is "not found", not a failed call.
    int iLastCall = 0;
    bool bFailedLookup = false;
    // Without a serial number a URI names a printer only while it is the one device
    // of its model on the bus; with two, taking the first would report one printer's
    // state (and send its cancels) for the other.
    libusb_device* onlyOfModel = nullptr;
    libusb_device_descriptor onlyDescriptor{};
    int modelCount = 0;

    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        libusb_device_descriptor descriptor;
        iLastCall = libusb_get_device_descriptor(device, &descriptor);
        if (iLastCall < 0) {
            result.iFailedDescriptor = static_cast<int>(i);
            bFailedLookup = true;
            break;
        }
        if (descriptor.idProduct != pid || descriptor.idVendor != vid)
            continue;
        if (wantedSerial.isEmpty()) {
            if (++modelCount == 1) {
                onlyOfModel = device;
                onlyDescriptor = descriptor;
            }
            continue;
        }
        *handle = OpenIfSerialMatches(device, descriptor, wantedSerial, &iLastCall);
        if (*handle != nullptr)
            break;
    }

    if (!bFailedLookup && modelCount == 1)
        *handle = OpenIfSerialMatches(onlyOfModel, onlyDescriptor, wantedSerial, &iLastCall);
    else if (modelCount > 1)
        VLOG("%d devices of the model and no serial number in the URI: none is taken", modelCount);

    libusb_free_device_list(list, 1);

    if (*handle != nullptr)
        result.iCode = 0;
    else if (bFailedLookup || iLastCall < 0)
        result.iCode = LIBUSB_ERROR_NO_DEVICE;  // -4
    else
        result.iCode = LIBUSB_ERROR_NOT_FOUND;  // -5
    return result;
}

int UsbPrinterAccess::OpenPrinter(const QString& uri, Session& session, bool cancelLogs)
{
    int vid = 0;
    int pid = 0;
    if (!GetPrinterVidPid(uri, vid, pid))
        return -1;
    // One USB session at a time in this process: sessions opened and closed by several
    // status workers at once have aborted the service (ten USB printers, under the USB
    // emulation of the tests and the benchmark). A session takes milliseconds; a printer
    // that does not answer holds the others back by one transfer time-out at most.
    static std::mutex sessionMutex;
    session.turn = std::unique_lock<std::mutex>(sessionMutex);
    if (libusb_init(&session.ctx) < 0) {
        session.ctx = nullptr;
        if (cancelLogs)
            VLOG("Init Error");
        return LIBUSB_ERROR_INVALID_PARAM;  // -2
    }

    const SearchResult search = FindPrinter(session.ctx, uri, vid, pid, &session.handle);
    if (search.iCode != 0) {
        if (cancelLogs) {
            if (search.iCode == LIBUSB_ERROR_ACCESS) {
                VLOG("Get Device Error");
            } else if (search.iCode == LIBUSB_ERROR_NO_DEVICE) {
                if (search.iFailedDescriptor >= 0)
                    VLOG("*** libusb_get_device_descriptor failed! i:%d", search.iFailedDescriptor);
                VLOG("*** get_device_descriptor failed!");
            } else {
                VLOG("Cannot open device");
            }
        }
        return search.iCode;
    }

    const bool active = libusb_kernel_driver_active(session.handle, 0) == 1;
    if (active && cancelLogs)
        VLOG("Kernel Driver Active");
    if (active && session.DetachKernelDriver())
        VLOG(cancelLogs ? "Kernel Driver Detached!" : "1");

    if (libusb_claim_interface(session.handle, 0) < 0) {
        if (cancelLogs)
            VLOG("Cannot Claim Interface");
        return LIBUSB_ERROR_BUSY;  // -6
    }
    session.bClaimed = true;
    return 0;
}

int UsbPrinterAccess::GetUSBStatus(const QString& uri, unsigned char bmRequestType, unsigned char bRequest,
                                   unsigned short wValue, unsigned short wIndex, unsigned short wLength,
                                   unsigned char* data, unsigned int* transferred)
{
    if (transferred != nullptr)
        *transferred = 0;
    if (data == nullptr && wLength > 0)
        return -1;

    Session session;
    int code = OpenPrinter(uri, session, false);
    if (code == 0) {
        const int ret = libusb_control_transfer(session.handle, bmRequestType, bRequest, wValue, wIndex, data,
                                                wLength, kTimeoutMs);
        if (ret < 0)
            code = ret;
        else if (transferred != nullptr)
            *transferred = static_cast<unsigned int>(ret);
    }
    if (code < -1)
        VLOG("*** error=%s \n", libusb_error_name(code));
    return code;
}

int UsbPrinterAccess::CancelPrinterJob(const QString& uri)
{
    Session session;
    session.bReleaseOnClose = false;  // the interface goes with the handle
    const int code = OpenPrinter(uri, session, true);
    if (code != 0)
        return code;

    unsigned char buffer[kCancelBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    return libusb_control_transfer(session.handle, kCancelRequestType, kCancelRequest, 0, 0,
                                   buffer + kCancelDataOffset, kCancelLength, kTimeoutMs);
}
