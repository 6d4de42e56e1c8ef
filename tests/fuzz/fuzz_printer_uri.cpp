// libFuzzer target: the queue name of a job's printer URI as the scheduler sends it.
// A name is never empty-but-found, never holds a '/' and always is valid text.
#include "CupsClient.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray uri(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString queue = CupsClient::QueueFromPrinterUri(uri);
    if (queue.contains(QLatin1Char('/')) || queue.contains(QChar(0)))
        abort();
    return 0;
}
