/*
 * Helpers shared by the USB test executables. The first passes the preload check to the testbed.
 * The second repeats a status query of one URI every 20 ms until it returns the wanted code or 10
 * s have passed.
 */
#include "UsbTestProcess.h"

#include "UsbPrinterAccess.h"
#include "UsbPrinterTestbed.h"

#include <QDeadlineTimer>
#include <QThread>

namespace {

constexpr int kEventDeadlineMs = 10000;

}  // namespace

bool UsbTestProcess::EnsurePreloaded(int argc, char** argv)
{
    Q_UNUSED(argc);
    return UsbPrinterTestbed::EnsurePreloaded(argv);
}

bool UsbTestProcess::WaitForQueryCode(const QString& uri, int code, bool kz)
{
    const QDeadlineTimer deadline(kEventDeadlineMs);
    for (;;) {
        unsigned char buffer[1024] = {};
        unsigned int transferred = 0;
        const int got = kz ? UsbPrinterAccess::GetUSBStatus(uri, 0xC1, 0x01, 0x0102, 0, sizeof buffer, buffer,
                                                            &transferred)
                           : UsbPrinterAccess::GetUSBStatus(uri, 0xA1, 0x33, 0, 0, sizeof buffer, buffer,
                                                            &transferred);
        if (got == code)
            return true;
        // The deadline is checked only after a query, so at least one query always runs, and a
        // match on the last try still counts.
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
}
