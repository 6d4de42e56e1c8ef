/*
 * Runs one control transfer on a USB printer inside a registry session. The session is opened
 * through the process's UsbDeviceRegistry and the transfer uses its handle. The Session destructor
 * gives back the claim, handle and turn when the function returns.
 */
#include "UsbPrinterAccess.h"

#include "DebugLog.h"
#include "FileContract.h"
#include "UsbDeviceRegistry.h"

#include <libusb.h>

#include <cstring>

namespace {

constexpr int kCancelBufferSize = 1024;
constexpr int kCancelDataOffset = FileContract::kReplyPrefix;  // the same prefix as a status reply

}  // namespace

int UsbPrinterAccess::GetUSBStatus(const QString& uri, unsigned char bmRequestType, unsigned char bRequest,
                                   unsigned short wValue, unsigned short wIndex, unsigned short wLength,
                                   unsigned char* data, unsigned int* transferred)
{
    // Cleared first, so every failure leaves it at 0.
    if (transferred != nullptr)
        *transferred = 0;
    if (data == nullptr && wLength > 0)
        return -1;

    UsbDeviceRegistry::Session session;
    int code = UsbDeviceRegistry::instance().open(uri, session, false);
    if (code == 0) {
        const int ret = libusb_control_transfer(session.handle(), bmRequestType, bRequest, wValue, wIndex, data,
                                                wLength, kTimeoutMs);
        if (ret < 0)
            code = ret;
        else if (transferred != nullptr)
            *transferred = static_cast<unsigned int>(ret);
    }
    // Codes -2 and below, whether from the registry or the transfer, are logged; -1 is not.
    if (code < -1)
        VLOG("*** error=%s \n", libusb_error_name(code));
    return code;
}

int UsbPrinterAccess::CancelPrinterJob(const QString& uri)
{
    UsbDeviceRegistry::Session session;
    session.setReleaseOnClose(false);  // the interface goes with the handle
    const int code = UsbDeviceRegistry::instance().open(uri, session, true);
    if (code != 0)
        return code;

    unsigned char buffer[kCancelBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    // The reply lands kCancelDataOffset bytes into the zeroed buffer, where a status reply's data
    // also starts.
    return libusb_control_transfer(session.handle(), kCancelRequestType, kCancelRequest, 0, 0,
                                   buffer + kCancelDataOffset, kCancelLength, kTimeoutMs);
}
