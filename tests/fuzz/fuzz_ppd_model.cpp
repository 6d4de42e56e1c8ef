// libFuzzer target: the *ModelName reader of PPD files. A found model must be one of
// the supported models (compared ignoring case).
#include "PpdModelReader.h"
#include "PrinterRecords.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString model = QStringLiteral("untouched");
    if (PpdModelReader::FindModel(content, model)) {
        bool known = false;
        for (const stModelInfo& info : c_stModelInfoList)
            known = known || model.compare(info.strModelName, Qt::CaseInsensitive) == 0;
        if (!known)
            abort();
    } else if (model != QLatin1String("untouched")) {
        abort();
    }
    return 0;
}
