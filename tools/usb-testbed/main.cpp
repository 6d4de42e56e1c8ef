// usb-testbed --control-dir DIR --printer VID:PID/SERIAL=FAMILY [--printer ...] [--] COMMAND [ARGS...]
#include "UsbTestbedLauncher.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: usb-testbed --control-dir DIR --printer VID:PID/SERIAL=std|kz [--printer ...] "
                 "[--] COMMAND [ARGS...]\n"
                 "  e.g. --printer 300e:30a2/SN0001=std\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // Must run before QCoreApplication, because it may re-exec this same process under the preload
    // library. A false return means that re-exec failed.
    if (!UsbPrinterTestbed::EnsurePreloaded(argv))
        return 1;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();

    QString controlDir;
    QList<UsbTestbedLauncher::PrinterSpec> printers;
    QStringList command;
    // Options are read until "--" or the first argument not starting with "--"; everything from
    // there on is the command.
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        // An option given last without its value falls through to the unknown-option branch and
        // prints usage.
        if (arg == QLatin1String("--control-dir") && i + 1 < args.size()) {
            // If --control-dir is repeated, the last one wins.
            controlDir = args.at(++i);
        } else if (arg == QLatin1String("--printer") && i + 1 < args.size()) {
            UsbTestbedLauncher::PrinterSpec spec;
            if (!UsbTestbedLauncher::ParsePrinterSpec(args.at(++i), &spec)) {
                std::fprintf(stderr, "usb-testbed: bad printer description: %s\n", qPrintable(args.at(i)));
                return Usage();
            }
            printers.append(spec);
        } else if (arg == QLatin1String("--")) {
            command = args.mid(i + 1);
            break;
        } else if (arg.startsWith(QLatin1String("--"))) {
            return Usage();
        } else {
            command = args.mid(i);
            break;
        }
    }
    // Usage errors exit with 2 and setup failures with 1.
    if (controlDir.isEmpty() || printers.isEmpty() || command.isEmpty())
        return Usage();

    UsbTestbedLauncher launcher;
    // Queued, so exit runs from the event loop once exec is running. The child's exit code becomes
    // this program's.
    QObject::connect(&launcher, &UsbTestbedLauncher::SgnFinished, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    // Installed before Start, so a signal arriving once the child runs is forwarded to it.
    if (!launcher.InstallSignalForwarding()) {
        std::fprintf(stderr, "usb-testbed: cannot install signal handlers\n");
        return 1;
    }
    if (!launcher.Start(controlDir, printers, command))
        return 1;
    return app.exec();
}
