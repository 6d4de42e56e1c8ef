// libFuzzer target: printer-tool's status-file path. The input is written as the status
// file of a KZ-family queue and of an ordinary one and read by the tool's status reader,
// through the same file reading and decoding that a running tool uses.
#include "FileContract.h"
#include "StatusFileReader.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir* g_root = nullptr;

void writeStatusFile(const QString& queue, const uint8_t* data, size_t size)
{
    QFile file(FileContract::statusFilePath(queue));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        abort();
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_root = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/varnik-fuzz-status-XXXXXX"));
    qputenv("VARNIK_ROOT", g_root->path().toLocal8Bit());
    QDir().mkpath(g_root->path() + QStringLiteral("/cfg"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const char* queue : {"Office-KL3310", "Office"}) {
        stPrinterInfo info;
        info.strPrinterName = QString::fromLatin1(queue);
        info.strURI = QStringLiteral("socket://127.0.0.2:9100");
        writeStatusFile(info.strPrinterName, data, size);
        StatusFileReader reader;
        const int result = reader.GetPrinterStatusFile(info, true);
        if (result != 0 && result != -1)
            abort();
    }
    return 0;
}
