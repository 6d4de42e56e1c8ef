// While an object of this class lives, the service watches the USB printer that a
// device URI names: a kernel printer driver bound to it is detached once, by the first
// query, and attached again when the last watch of the printer ends (or the service
// stops), instead of around every query.
#pragma once

#include <QString>

class UsbDeviceRegistry;

class UsbPrinterWatch
{
public:
    // uri: the device URI, with or without "usb://".
    explicit UsbPrinterWatch(const QString& uri);
    // The same on another registry than the process's one.
    UsbPrinterWatch(UsbDeviceRegistry& registry, const QString& uri);
    ~UsbPrinterWatch();
    UsbPrinterWatch(const UsbPrinterWatch&) = delete;
    UsbPrinterWatch& operator=(const UsbPrinterWatch&) = delete;

private:
    UsbDeviceRegistry& m_registry;
    QString m_strUri;
};
