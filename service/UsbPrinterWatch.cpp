/*
 * Counts one watch of a device URI in a registry for exactly the object's lifetime, using the same
 * stored uri for watch and unwatch.
 */
#include "UsbPrinterWatch.h"

#include "UsbDeviceRegistry.h"

UsbPrinterWatch::UsbPrinterWatch(const QString& uri)
    : UsbPrinterWatch(UsbDeviceRegistry::instance(), uri)
{
}

UsbPrinterWatch::UsbPrinterWatch(UsbDeviceRegistry& registry, const QString& uri)
    : m_registry(registry)
    , m_strUri(uri)
{
    m_registry.watch(m_strUri);
}

UsbPrinterWatch::~UsbPrinterWatch()
{
    m_registry.unwatch(m_strUri);
}
