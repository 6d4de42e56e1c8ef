// libFuzzer target: printer-tool's reader of the printer list file. The input is
// written as cfg/printerlist.ini under a private installation root and read back with
// the tool's list worker; the printer count stays within the reader's bound.
#include "ListFileReader.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir* g_root = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_root = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/varnik-fuzz-list-XXXXXX"));
    qputenv("VARNIK_ROOT", g_root->path().toLocal8Bit());
    QDir().mkpath(g_root->path() + QStringLiteral("/cfg"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QFile file(g_root->path() + QStringLiteral("/cfg/printerlist.ini"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        abort();
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.close();

    ListFileReader reader;
    const QList<stPrinterInfo> printers = reader.GetPrinterInfo(true);
    if (printers.size() > ListFileReader::kMaxPrinters)
        abort();
    return 0;
}
