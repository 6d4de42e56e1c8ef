// Start-up of a USB test process: the emulated printers need the umockdev preload
// library in the process from its start, so a test executable re-executes itself with
// it when it was started without.
#pragma once

#include <QString>

class UsbTestProcess
{
public:
    // Returns normally when the preload library is active; otherwise replaces the
    // process with itself under LD_PRELOAD (and returns false only when that fails).
    static bool EnsurePreloaded(int argc, char** argv);

    // Waits (bounded) until a status query of uri ends with code: the service learns of
    // a printer plugged in or out from its device event, a moment after the testbed's
    // change. kz: the KZ family's request instead of the standard one.
    static bool WaitForQueryCode(const QString& uri, int code, bool kz = false);
};

// main() of a Qt Test class that talks to emulated USB printers.
#define VARNIK_USB_TEST_MAIN(TestClass)                                      \
    int main(int argc, char** argv)                                          \
    {                                                                        \
        if (!UsbTestProcess::EnsurePreloaded(argc, argv))                    \
            return 1;                                                        \
        QCoreApplication app(argc, argv);                                    \
        TestClass test;                                                      \
        QTEST_SET_MAIN_SOURCE_PATH                                           \
        return QTest::qExec(&test, argc, argv);                              \
    }
