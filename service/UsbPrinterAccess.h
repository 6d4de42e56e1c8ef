// USB transport of printer-service: one control transfer to a printer found on the
// bus by the model of its device URI (vendor and product id) and its serial number.
#pragma once

#include <QString>

struct libusb_context;
struct libusb_device;
struct libusb_device_descriptor;
struct libusb_device_handle;

class UsbPrinterAccess
{
public:
    // One control transfer to the printer that uri (a USB port text: device URI without
    // "usb://") names. A kernel driver bound to interface 0 is detached for the transfer
    // and attached again afterwards, so printing through it keeps working. 0 on success (*transferred = byte count); -1 no model in uri (or
    // no buffer for wLength bytes); -2 libusb_init failed; -3 no device list; -4 a device
    // descriptor could not be read, or the search ended on a failed libusb call; -5 no
    // device with matching ids and serial; -6 interface 0 cannot be claimed; otherwise the
    // libusb code of the transfer (*transferred is then 0).
    static int GetUSBStatus(const QString& uri, unsigned char bmRequestType, unsigned char bRequest,
                            unsigned short wValue, unsigned short wIndex, unsigned short wLength,
                            unsigned char* data, unsigned int* transferred);

    // The cancel class request 0xA1/0x34 (wLength 1017) on the printer that uri names.
    // Returns the transfer's result (byte count or libusb code) or the codes -1 to -6 above.
    static int CancelPrinterJob(const QString& uri);

    static constexpr unsigned int kTimeoutMs = 2000;
    static constexpr unsigned char kCancelRequestType = 0xA1;
    static constexpr unsigned char kCancelRequest = 0x34;
    static constexpr unsigned short kCancelLength = 1017;

private:
    // What one transfer holds (libusb context, open device, claimed interface, detached
    // driver), released on every return path.
    struct Session;

    // Sets up libusb, finds the printer that uri names, detaches a kernel driver and
    // claims interface 0: 0, or the codes -1 to -6 of GetUSBStatus. cancelLogs writes the
    // log lines of the cancel request instead of those of the status query.
    static int OpenPrinter(const QString& uri, Session& session, bool cancelLogs);

    // Outcome of the device search; failedDescriptor is the list position of a device
    // whose descriptor could not be read (-1 otherwise).
    struct SearchResult
    {
        int iCode = 0;
        int iFailedDescriptor = -1;
    };

    // Walks the context's device list for the first device with the given ids whose
    // serial number starts, ignoring case, with the uri's "serial" item. A uri without
    // one (or with an empty one) matches only while exactly one device has these ids.
    // On success *handle is the open device and iCode is 0.
    static SearchResult FindPrinter(libusb_context* ctx, const QString& uri, int vid, int pid,
                                    libusb_device_handle** handle);
    // Opens device and reads its serial number; the open handle when the number starts
    // with wantedSerial (ignoring case), else null. *lastCall: the last libusb result.
    static libusb_device_handle* OpenIfSerialMatches(libusb_device* device,
                                                     const libusb_device_descriptor& descriptor,
                                                     const QString& wantedSerial, int* lastCall);
};
