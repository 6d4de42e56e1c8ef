// libFuzzer target: the CUPS queue file parser. The driver check accepts every other
// queue so that both the accepted and the dropped paths run; every accepted queue must
// carry a name and a URI, and its port must be a piece of its URI.
#include "PrintersConfParser.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<int>(size));
    int calls = 0;
    const QList<stPrinterInfo> queues = PrintersConfParser::Parse(content, [&calls](const QString& name, QString& model) {
        if ((calls++ + name.size()) % 2 != 0)
            return false;
        model = QStringLiteral("Varnik KL3310");
        return true;
    });
    for (const stPrinterInfo& info : queues) {
        if (info.strPrinterName.isEmpty() || info.strURI.isEmpty() || !info.strURI.contains(info.strPort))
            abort();
        if (info.iConnectType != ConnectionType::Usb && info.iConnectType != ConnectionType::Network)
            abort();
    }
    return 0;
}
