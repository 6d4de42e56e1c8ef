// NPA reply checks and payload joining on arbitrary bytes.
//
// Input: one control byte, then the received frame bytes.
//   bit 0: write a correct CRC into the frame first, so that inputs get past the check;
//   bit 1: claim two bytes more than were received;
//   bit 2: call the accessors even when the check failed.
// The command's sequence number is taken from the frame, so that it always matches.
#include "NpaFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t control = data[0];
    ++data;
    --size;

    NPA::CCmd cmd;
    if (size >= 12)
        std::memcpy(cmd.m_bySN, data + 8, 4);

    NPA::CParse parse(cmd, static_cast<unsigned long>(size));
    if (size > 0)
        std::memcpy(parse.m_pRecvBuf, data, size);
    if ((control & 0x01) && size > 8) {
        const std::size_t end = size < 255 ? size : 255;
        NPA::computeCrc(parse.m_pRecvBuf + 8, static_cast<unsigned long>(end - 8), parse.m_pRecvBuf + 4);
    }

    const unsigned long claimed = static_cast<unsigned long>(size) + ((control & 0x02) ? 2 : 0);
    const bool accepted = parse.checkResult(claimed);
    if (accepted || (control & 0x04)) {
        unsigned char* payload = nullptr;
        unsigned long n = 0;
        if (parse.getData(payload, n) && n > 0) {
            volatile unsigned char sink = payload[0] ^ payload[n - 1];
            (void)sink;
        }
        if (parse.getDataForMulti(payload, n) && n > 0) {
            volatile unsigned char sink = payload[0] ^ payload[n - 1];
            (void)sink;
        }
    }
    return 0;
}
