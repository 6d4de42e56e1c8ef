#include "UsbTestProcess.h"

#include "UsbPrinterTestbed.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

bool UsbTestProcess::EnsurePreloaded(int argc, char** argv)
{
    Q_UNUSED(argc);
    if (UsbPrinterTestbed::InMockEnvironment())
        return true;
    if (qEnvironmentVariableIsSet("VARNIK_USB_REEXEC")) {
        std::fprintf(stderr, "umockdev preload library not active after re-exec\n");
        return false;
    }
    QByteArray preload = UsbPrinterTestbed::PreloadLibrary();
    const QByteArray old = qgetenv("LD_PRELOAD");
    if (!old.isEmpty())
        preload = old + ' ' + preload;
    qputenv("LD_PRELOAD", preload);
    qputenv("VARNIK_USB_REEXEC", "1");
    execv("/proc/self/exe", argv);
    std::perror("execv");
    return false;
}
