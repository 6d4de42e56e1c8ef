#include "CupsLibrary.h"

#include <dlfcn.h>

namespace {

CupsLibrary Load()
{
    CupsLibrary library;
    // The name of the library's ABI, as the package's dependency names it.
    void* handle = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        library.error = QStringLiteral("cannot load libcups.so.2: %1").arg(QString::fromLocal8Bit(reason ? reason : "?"));
        return library;
    }
    bool complete = true;
#define VARNIK_CUPS_RESOLVE(name)                                                  \
    library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name)); \
    if (!library.name && complete) {                                               \
        complete = false;                                                          \
        library.error = QStringLiteral("libcups.so.2 has no %1").arg(QLatin1String(#name)); \
    }
    VARNIK_CUPS_FUNCTIONS(VARNIK_CUPS_RESOLVE)
#undef VARNIK_CUPS_RESOLVE
    // The library stays loaded for the rest of the process: its functions are kept.
    library.loaded = complete;
    return library;
}

}  // namespace

const CupsLibrary& Cups()
{
    static const CupsLibrary library = Load();
    return library;
}
