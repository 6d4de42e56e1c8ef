#include "UsbPrinterAccess.h"

#include "PrinterTypes.h"
#include "UtilLog.h"

#include <QUrl>
#include <QUrlQuery>

#include <libusb.h>

#include <cstring>

namespace {

constexpr int kSerialBufferSize = 64;
constexpr int kCancelBufferSize = 1024;
constexpr int kCancelDataOffset = 7;

// Releases what one query holds, on every return path.
class UsbSession
{
public:
    UsbSession() = default;
    UsbSession(const UsbSession&) = delete;
    UsbSession& operator=(const UsbSession&) = delete;
    ~UsbSession()
    {
        if (handle != nullptr) {
            if (bReleaseOnClose && bClaimed)
                libusb_release_interface(handle, 0);
            libusb_close(handle);
        }
        if (ctx != nullptr)
            libusb_exit(ctx);
    }

    libusb_context* ctx = nullptr;
    libusb_device_handle* handle = nullptr;
    bool bClaimed = false;
    bool bReleaseOnClose = true;
};

QString SerialOfUri(const QString& uri)
{
    const QUrl url(uri, QUrl::TolerantMode);
    return QUrlQuery(url).queryItemValue(QStringLiteral("serial"), QUrl::FullyDecoded);
}

}  // namespace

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

        libusb_device_handle* candidate = nullptr;
        iLastCall = libusb_open(device, &candidate);
        if (iLastCall < 0)
            continue;  // this device cannot be opened: go on with the next one

        unsigned char serial[kSerialBufferSize];
        std::memset(serial, 0, sizeof serial);
        iLastCall = libusb_get_string_descriptor_ascii(candidate, descriptor.iSerialNumber, serial,
                                                       sizeof serial);
        if (iLastCall < 0) {
            libusb_close(candidate);
            continue;
        }

        const char* text = reinterpret_cast<const char*>(serial);
        const QString deviceSerial = QString::fromLatin1(text, int(qstrnlen(text, sizeof serial)));
        if (deviceSerial.left(wantedSerial.size()).compare(wantedSerial, Qt::CaseInsensitive) == 0) {
            *handle = candidate;
            break;
        }
        libusb_close(candidate);
    }

    libusb_free_device_list(list, 1);

    if (*handle != nullptr)
        result.iCode = 0;
    else if (bFailedLookup || iLastCall < 0)
        result.iCode = LIBUSB_ERROR_NO_DEVICE;  // -4
    else
        result.iCode = LIBUSB_ERROR_NOT_FOUND;  // -5
    return result;
}

int UsbPrinterAccess::GetUSBStatus(const QString& uri, unsigned char bmRequestType, unsigned char bRequest,
                                   unsigned short wValue, unsigned short wIndex, unsigned short wLength,
                                   unsigned char* data, unsigned int* transferred)
{
    if (transferred != nullptr)
        *transferred = 0;

    int vid = 0;
    int pid = 0;
    if (!GetPrinterVidPid(uri, vid, pid))
        return -1;
    if (data == nullptr && wLength > 0)
        return -1;

    UsbSession session;
    int code = 0;
    if (libusb_init(&session.ctx) < 0) {
        session.ctx = nullptr;
        code = LIBUSB_ERROR_INVALID_PARAM;  // -2
    } else {
        code = FindPrinter(session.ctx, uri, vid, pid, &session.handle).iCode;
    }

    if (code == 0) {
        if (libusb_kernel_driver_active(session.handle, 0) == 1
            && libusb_detach_kernel_driver(session.handle, 0) == 0)
            VLOG("1");

        if (libusb_claim_interface(session.handle, 0) < 0) {
            code = LIBUSB_ERROR_BUSY;  // -6
        } else {
            session.bClaimed = true;
            const int ret = libusb_control_transfer(session.handle, bmRequestType, bRequest, wValue,
                                                    wIndex, data, wLength, kTimeoutMs);
            if (ret < 0)
                code = ret;
            else if (transferred != nullptr)
                *transferred = static_cast<unsigned int>(ret);
        }
    }

    if (code != 0)
        VLOG("*** error=%s \n", libusb_error_name(code));
    return code;
}

int UsbPrinterAccess::CancelPrinterJob(const QString& uri)
{
    int vid = 0;
    int pid = 0;
    if (!GetPrinterVidPid(uri, vid, pid))
        return -1;

    UsbSession session;
    session.bReleaseOnClose = false;  // the interface goes with the handle
    if (libusb_init(&session.ctx) < 0) {
        session.ctx = nullptr;
        VLOG("Init Error");
        return LIBUSB_ERROR_INVALID_PARAM;
    }

    const SearchResult search = FindPrinter(session.ctx, uri, vid, pid, &session.handle);
    switch (search.iCode) {
    case 0:
        break;
    case LIBUSB_ERROR_ACCESS:
        VLOG("Get Device Error");
        return search.iCode;
    case LIBUSB_ERROR_NO_DEVICE:
        if (search.iFailedDescriptor >= 0)
            VLOG("*** libusb_get_device_descriptor failed! i:%d", search.iFailedDescriptor);
        VLOG("*** get_device_descriptor failed!");
        return search.iCode;
    default:
        VLOG("Cannot open device");
        return search.iCode;
    }

    if (libusb_kernel_driver_active(session.handle, 0) == 1) {
        VLOG("Kernel Driver Active");
        if (libusb_detach_kernel_driver(session.handle, 0) == 0)
            VLOG("Kernel Driver Detached!");
    }

    if (libusb_claim_interface(session.handle, 0) < 0) {
        VLOG("Cannot Claim Interface");
        return LIBUSB_ERROR_BUSY;
    }
    session.bClaimed = true;

    unsigned char buffer[kCancelBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    return libusb_control_transfer(session.handle, kCancelRequestType, kCancelRequest, 0, 0,
                                   buffer + kCancelDataOffset, kCancelLength, kTimeoutMs);
}
