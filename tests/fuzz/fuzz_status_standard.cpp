// Standard status layout on arbitrary bytes, then the state record built from it.
#include "PrinterStateBuilder.h"
#include "StatusDecoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size heap copy, so that a read past the end is reported.
    const std::vector<unsigned char> buffer(data, data + size);
    StatusDecoder decoder(ProgramKind::Service);
    if (decoder.parseRecvBuf(buffer.data(), static_cast<unsigned long>(buffer.size()))) {
        const stPrinterState state = StateFromStandardReply(decoder);
        if (state.listError.size() > 255 || state.listWarning.size() > 255)
            __builtin_trap();
    }
    return 0;
}
