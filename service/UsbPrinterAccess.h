// USB transport of printer-service: one control transfer to a printer found on the
// bus by the model of its device URI (vendor and product id) and its serial number.
// The printers are known to the process's one USB device registry (UsbDeviceRegistry).
#pragma once

#include <QString>

class UsbPrinterAccess
{
public:
    // One control transfer to the printer that uri (a USB port text: device URI without
    // "usb://") names, in a session that opens, claims, releases and closes the device.
    // A kernel driver bound to interface 0 of a printer the service watches
    // (UsbPrinterWatch) stays detached until the watch ends; on any other printer it is
    // detached for the transfer and attached again afterwards. 0 on success
    // (*transferred = byte count); -1 no model in uri (or no buffer for wLength bytes);
    // -2 no libusb context; -3 the bus cannot be listed; -4 the printer (or the last
    // device looked at) cannot be opened or its serial number read; -5 no device with
    // matching ids and serial; -6 interface 0 cannot be claimed; otherwise the libusb
    // code of the transfer (*transferred is then 0).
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
};
