// NPA frames of the KZ printer family: command builder, CRC-32 and reply checker.
//
// Frame header (big-endian fields): 0 "VMCS", 4 CRC-32 of bytes 8..end, 8 sequence
// number (random per command, from the system's random source), 12 zero, 16 length
// - 18, 18 kind, 19 0xA1, 20 protocol type, 21 four command code bytes, 25 'V',
// 26 0x00, 27 0x01; payload from 28. A reply carries its result
// code at 28 and its payload from 29; continuation frames of a longer reply follow
// every 256 bytes with their payload at their own offset 28.
#pragma once

#include <cstdint>

namespace NPA {

constexpr unsigned long kHeaderSize = 28;
constexpr unsigned long kFrameStride = 256;
// Where a reply frame carries its result code and its payload.
constexpr unsigned long kReplyResultOffset = kHeaderSize;
constexpr unsigned long kReplyPayloadOffset = kHeaderSize + 1;

// CRC-32 (reflected polynomial 0xEDB88320, as zlib) of n bytes, stored big-endian in out[0..3].
void computeCrc(const unsigned char* data, unsigned long n, unsigned char* out);

class CCmd
{
public:
    CCmd() = default;
    explicit CCmd(std::uint64_t bufSize) : m_nBufSize(bufSize) {}
    ~CCmd();
    CCmd(const CCmd&) = delete;
    CCmd& operator=(const CCmd&) = delete;

    bool generateCmd(unsigned char c1, unsigned char c2, unsigned char c3, unsigned char c4);
    void setCmdData(const unsigned char* data, unsigned long n);
    void setCmdLength();
    void setCmdCrc();

    unsigned char* m_pCmdBuf = nullptr;  // the frame, owned
    std::uint64_t m_nBufSize = 0;        // capacity, set by the creator before generateCmd
    std::uint64_t m_nCmdLength = 0;      // frame length, fixed by setCmdLength
    std::uint64_t m_nCurPos = 0;         // bytes written so far
    unsigned char m_bySN[4] = {0, 0, 0, 0};  // sequence number as written at offset 8
};

// Builds the status request of the network query into cmd (capacity 512):
// command 01 00 05 01 asking for items 6, 7, 9, 12 and 29. Returns false when the
// frame could not be generated or cmd already holds a frame.
bool buildStatusRequest(CCmd& cmd);

class CParse
{
public:
    CParse(const CCmd& cmd, unsigned long size);
    ~CParse();
    CParse(const CParse&) = delete;
    CParse& operator=(const CParse&) = delete;

    // Validates the first len bytes of m_pRecvBuf: size, magic, CRC, sequence number, result.
    bool checkResult(unsigned long len);
    // Payload of the reply (joined over continuation frames when there are any).
    bool getData(unsigned char*& data, unsigned long& size);
    // Joined payload of a multi-frame reply.
    bool getDataForMulti(unsigned char*& data, unsigned long& size);

    unsigned char* m_pRecvBuf = nullptr;  // received reply, owned; the caller fills it
    unsigned char* m_pDataBuf = nullptr;  // joined payload, owned
    std::uint64_t m_nBufSize = 0;         // capacity of both buffers
    std::uint64_t m_nRecvLength = 0;      // received bytes, stored by checkResult
    const CCmd* m_pCmd = nullptr;         // the command answered, not owned
};

}  // namespace NPA
