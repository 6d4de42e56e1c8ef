// printer-sim: simulated network printers on loopback addresses for tests, the
// demo and the benchmarks.
#include "SimServer.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    SimServer server;
    QString error;
    if (!server.parseArguments(app.arguments(), &error) || !server.start(&error)) {
        std::fprintf(stderr, "printer-sim: %s\n", qPrintable(error));
        std::fprintf(stderr, "usage: printer-sim --control-dir DIR --printer ADDR=std|kz "
                             "[--printer ...] [--print-port PORT] [--query-log FILE]\n");
        return 2;
    }
    return server.run();
}
