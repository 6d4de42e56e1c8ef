// KZ item layout on arbitrary bytes, in the build given by FUZZ_KIND.
#include "PrinterStateBuilder.h"
#include "StatusDecoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size heap copy, so that the decoder reading one byte past the input's end is caught
    // instead of landing in libFuzzer's buffer.
    const std::vector<unsigned char> buffer(data, data + size);
    StatusDecoder decoder(FUZZ_KIND);
    if (decoder.parseRecvBufKz(buffer.data(), static_cast<unsigned long>(buffer.size()))) {
        const stPrinterState state = StateFromKZReply(decoder);
        // A decoded KZ reply may carry at most 255 error and warning codes together and must give
        // a non-negative current status; anything else stops the run at once.
        if (decoder.vecErrorCode.size() + decoder.vecWarningCode.size() > 255 || state.enCurrentStatus < 0)
            __builtin_trap();
    }
    return 0;
}
