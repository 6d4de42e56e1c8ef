/*
 * Turns printer-status's arguments into StatusOptions and supplies its usage text. parse keeps
 * only the first unrecognised argument as the error. It settles the output mode after the loop, so
 * flag order does not matter.
 */
#include "StatusOptions.h"

StatusOptions StatusOptions::parse(const QStringList& arguments)
{
    StatusOptions options;
    bool json = false;
    bool check = false;
    // Index 0 is the program name and is skipped.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        if (arg == QLatin1String("--details") || arg == QLatin1String("-d"))
            options.details = true;
        else if (arg == QLatin1String("--json"))
            json = true;
        else if (arg == QLatin1String("--check"))
            check = true;
        else if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
            options.help = true;
        else if (arg == QLatin1String("--version"))
            options.version = true;
        else if (options.error.isEmpty())
            options.error = QStringLiteral("unknown argument: %1").arg(arg);
    }
    // Only fills an empty error, so an earlier unknown argument stays the one reported.
    if (json && check && options.error.isEmpty())
        options.error = QStringLiteral("--json and --check cannot be combined");
    // Check is tested before Json, so with both flags output is Check even though error is set;
    // with neither it is Lines.
    options.output = check ? Output::Check : json ? Output::Json : Output::Lines;
    return options;
}

QString StatusOptions::usage()
{
    return QStringLiteral(
        "usage: printer-status [--details] [--json | --check]\n"
        "The state of the printers that printer-service watches, read from the files of its\n"
        "installation root (VARNIK_ROOT moves it).\n"
        "  --details  serial number, firmware, page counts, drum and waste toner as well\n"
        "  --json     one JSON document instead of lines\n"
        "  --check    one line as a monitoring plugin prints it\n"
        "Exit status: 0 all fine, 1 a warning, 2 an error, a printer off-line or no recent\n"
        "heartbeat of the service, 3 no printer list or a file that cannot be read.\n");
}
