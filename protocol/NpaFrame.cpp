/*
 * Builds NPA command frames and checks and unpacks their replies. A CCmd is filled in a fixed
 * order: generateCmd allocates a zeroed buffer and writes the header, setCmdData appends payload,
 * setCmdLength writes the length field, and setCmdCrc then covers offsets 8 up to that length, so
 * calling it earlier leaves the CRC unset. buildStatusRequest runs that sequence once. A CParse
 * points at the CCmd it answers; the caller fills m_pRecvBuf, checkResult records the length and
 * compares the echoed sequence number, and getData returns the payload, joining continuation
 * frames into m_pDataBuf when there are any.
 */
#include "NpaFrame.h"

#include "DebugLog.h"

#include <QRandomGenerator>

#include <array>
#include <cstdint>
#include <cstring>
#include <new>

namespace NPA {

namespace {

constexpr unsigned char kMagic[4] = {'V', 'M', 'C', 'S'};
constexpr unsigned char kKindCommand = 0x50;      // 'P'
constexpr unsigned char kKindMoreFrames = 0x71;   // 'q'
constexpr unsigned long kCrcStart = 8;
constexpr unsigned long kCrcEndLimit = 255;       // CRC of a reply covers offsets 8..254 at most
constexpr std::uint64_t kStatusRequestCapacity = 512;

// Reflected CRC-32 table for the polynomial 0xEDB88320, built at compile time.
constexpr std::array<std::uint32_t, 256> makeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> crc32_tab = makeCrcTable();
// Two known entries are checked at compile time, so an error in makeCrcTable stops the build.
static_assert(crc32_tab[1] == 0x77073096u, "CRC-32 table");
static_assert(crc32_tab[255] == 0x2D02EF8Du, "CRC-32 table");

void putBigEndian32(unsigned char* out, std::uint32_t v)
{
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

// Length field of a frame at its offsets 16 and 17.
int frameLengthField(const unsigned char* frame)
{
    // Big-endian 16-bit value; the builder stores frame length minus 18 here, so a 39-byte frame
    // reads 21.
    return frame[16] * 256 + frame[17];
}

}  // namespace

void computeCrc(const unsigned char* data, unsigned long n, unsigned char* out)
{
    // A null destination is ignored; empty or null input writes four zero bytes instead of running
    // the loop.
    if (!out)
        return;
    if (n == 0 || !data) {
        std::memset(out, 0, 4);
        return;
    }
    // Starts from all ones, does one table lookup per byte and inverts at the end before storing
    // big-endian.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned long i = 0; i < n; ++i)
        crc = crc32_tab[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    putBigEndian32(out, crc ^ 0xFFFFFFFFu);
}

CCmd::~CCmd()
{
    delete[] m_pCmdBuf;
}

bool CCmd::generateCmd(unsigned char c1, unsigned char c2, unsigned char c3, unsigned char c4)
{
    // The header alone takes 28 bytes, so a smaller capacity is refused before anything is
    // allocated.
    if (m_nBufSize < kHeaderSize)
        return false;
    // Value-initialized, so bytes 12..15 and the length field start at zero; the old frame is
    // freed only after this allocation succeeds, so a failure leaves it intact.
    auto* buf = new (std::nothrow) unsigned char[m_nBufSize]();
    if (!buf)
        return false;
    delete[] m_pCmdBuf;
    m_pCmdBuf = buf;

    std::memcpy(buf, kMagic, 4);
    // The printer only echoes the number, and the reply check accepts nothing else: an
    // unpredictable number keeps a stranger from forging an answer without seeing the
    // request.
    putBigEndian32(m_bySN, QRandomGenerator::system()->generate());
    std::memcpy(buf + 8, m_bySN, 4);
    buf[18] = kKindCommand;
    buf[19] = 0xA1;
    buf[20] = 0x01;
    buf[21] = c1;
    buf[22] = c2;
    buf[23] = c3;
    buf[24] = c4;
    buf[25] = 'V';
    buf[26] = 0x00;
    buf[27] = 0x01;
    // Length 0 keeps setCmdCrc from acting until setCmdLength runs; payload is appended from
    // offset 28.
    m_nCmdLength = 0;
    m_nCurPos = kHeaderSize;
    return true;
}

void CCmd::setCmdData(const unsigned char* data, unsigned long n)
{
    // Data that would not fit in the remaining capacity is dropped whole; pos is checked against
    // size first so size - pos cannot wrap.
    if (!m_pCmdBuf || m_nCurPos > m_nBufSize || n > m_nBufSize - m_nCurPos)
        return;
    if (n == 0 || !data)
        return;
    std::memcpy(m_pCmdBuf + m_nCurPos, data, n);
    m_nCurPos += n;
}

void CCmd::setCmdLength()
{
    // The frame ends where writing stopped; with 28 header and 11 payload bytes that is 39, and
    // the field becomes 00 15.
    m_nCmdLength = m_nCurPos;
    if (!m_pCmdBuf || m_nCmdLength < kHeaderSize)
        return;
    const std::uint64_t field = m_nCmdLength - 18;
    m_pCmdBuf[16] = static_cast<unsigned char>(field >> 8);
    m_pCmdBuf[17] = static_cast<unsigned char>(field);
}

void CCmd::setCmdCrc()
{
    // The CRC covers offsets 8 up to the frame length and lands at offset 4: 31 bytes for the
    // 39-byte status request.
    if (!m_pCmdBuf || m_nCmdLength <= kCrcStart || m_nCmdLength > m_nBufSize)
        return;
    computeCrc(m_pCmdBuf + kCrcStart, static_cast<unsigned long>(m_nCmdLength - kCrcStart), m_pCmdBuf + 4);
}

bool buildStatusRequest(CCmd& cmd)
{
    static const unsigned char kPayload[11] = {0x05, 0x00, 0x06, 0x00, 0x07, 0x00,
                                               0x09, 0x00, 0x0C, 0x00, 0x1D};
    if (cmd.m_pCmdBuf)
        return false;  // one command object builds one frame
    cmd.m_nBufSize = kStatusRequestCapacity;
    if (!cmd.generateCmd(0x01, 0x00, 0x05, 0x01))
        return false;
    cmd.setCmdData(kPayload, sizeof kPayload);
    cmd.setCmdLength();
    cmd.setCmdCrc();
    return true;
}

CParse::CParse(const CCmd& cmd, unsigned long size)
    : m_nBufSize(size), m_pCmd(&cmd)
{
    // A failed or zero-size allocation leaves capacity 0, so checkResult then rejects every
    // length.
    if (size > 0)
        m_pRecvBuf = new (std::nothrow) unsigned char[size]();
    if (!m_pRecvBuf)
        m_nBufSize = 0;
}

CParse::~CParse()
{
    delete[] m_pRecvBuf;
    delete[] m_pDataBuf;
}

bool CParse::checkResult(unsigned long len)
{
    // Stored before any check, so getData sees the length even of a rejected reply and applies its
    // own bounds.
    m_nRecvLength = len;
    // The result byte sits at offset 28, so a reply needs at least 29 bytes and may not exceed the
    // receive buffer.
    if (len <= kHeaderSize || !m_pRecvBuf || len > m_nBufSize) {
        VLOG("Invalid memory or memory size.");
        return false;
    }
    if (std::memcmp(m_pRecvBuf, kMagic, 4) != 0) {
        VLOG("Invalid header of the frame.");
        return false;
    }
    // A 600-byte reply is checked over offsets 8..254 (247 bytes), a 100-byte reply over 8..99.
    const unsigned long crcEnd = len < kCrcEndLimit ? len : kCrcEndLimit;
    unsigned char crc[4];
    computeCrc(m_pRecvBuf + kCrcStart, crcEnd - kCrcStart, crc);
    if (std::memcmp(crc, m_pRecvBuf + 4, 4) != 0) {
        VLOG("CRC is incorrect.");
        return false;
    }
    // The command must still be alive: its sequence number is compared with the four bytes echoed
    // at offset 8.
    if (!m_pCmd || std::memcmp(m_pRecvBuf + 8, m_pCmd->m_bySN, 4) != 0) {
        VLOG("SN is incorrect.");
        return false;
    }
    if (m_pRecvBuf[kReplyResultOffset] != 0) {
        VLOG("return value is NOT 0!");
        return false;
    }
    return true;
}

bool CParse::getData(unsigned char*& data, unsigned long& size)
{
    data = nullptr;
    size = 0;
    // Only a reply that checkResult could have accepted is looked at.
    if (!m_pRecvBuf || m_nRecvLength <= kHeaderSize || m_nRecvLength > m_nBufSize)
        return false;

    // Frames are joined only when the first frame's kind says more follow and more than 255 bytes
    // were received; an empty joined payload counts as failure.
    if (m_pRecvBuf[18] == kKindMoreFrames && m_nRecvLength > 255) {
        if (!getDataForMulti(data, size))
            return false;
        return data != nullptr && size != 0;
    }

    // The field holds length minus 18 and the payload starts at 29, so the payload is field minus
    // 11; a field of 21 gives 10 bytes at 29..38.
    const int n = frameLengthField(m_pRecvBuf) - 11;
    if (n <= 0)
        return false;
    if (kReplyPayloadOffset + static_cast<std::uint64_t>(n) > m_nRecvLength)
        return false;  // payload would run past the received bytes
    data = m_pRecvBuf + kReplyPayloadOffset;
    size = static_cast<unsigned long>(n);
    return true;
}

bool CParse::getDataForMulti(unsigned char*& data, unsigned long& size)
{
    data = nullptr;
    size = 0;
    if (!m_pRecvBuf || m_nRecvLength <= kHeaderSize || m_nRecvLength > m_nBufSize)
        return false;

    delete[] m_pDataBuf;
    // Replaced on each call, so a pointer returned earlier no longer holds; sized to the receive
    // capacity, which the joined-size check below keeps writes under.
    m_pDataBuf = new (std::nothrow) unsigned char[m_nBufSize]();
    if (!m_pDataBuf)
        return false;
    data = m_pDataBuf;

    const int first = frameLengthField(m_pRecvBuf) - 11;
    // A first-frame field giving no bytes, or at least the capacity, contributes nothing, but the
    // continuation frames are still read.
    if (first > 0 && static_cast<std::uint64_t>(first) < m_nBufSize) {
        if (kReplyPayloadOffset + static_cast<std::uint64_t>(first) > m_nRecvLength) {
            VLOG("frame payload lies beyond the received data.");
            return false;
        }
        std::memcpy(m_pDataBuf, m_pRecvBuf + kReplyPayloadOffset, static_cast<std::size_t>(first));
        size = static_cast<unsigned long>(first);
    }

    if (m_nRecvLength <= kFrameStride)
        return true;

    // Continuation frames start every 256 bytes; each carries field minus 10 payload bytes from
    // its own offset 28.
    for (std::uint64_t base = kFrameStride;; base += kFrameStride) {
        if (base + kHeaderSize > m_nRecvLength) {
            VLOG("frame payload lies beyond the received data.");
            return false;
        }
        const unsigned char* frame = m_pRecvBuf + base;
        const int n = frameLengthField(frame) - 10;
        const unsigned char kind = frame[18];
        // Keeps the joined payload below the received length and so inside m_pDataBuf.
        if (n < 0 || size + static_cast<std::uint64_t>(n) >= m_nRecvLength) {
            VLOG("recv data size is greater then buff size.");
            return false;
        }
        if (base + kHeaderSize + static_cast<std::uint64_t>(n) > m_nRecvLength) {
            VLOG("frame payload lies beyond the received data.");
            return false;
        }
        std::memcpy(m_pDataBuf + size, frame + kHeaderSize, static_cast<std::size_t>(n));
        size += static_cast<unsigned long>(n);
        // With 600 bytes received and the frame at 256 marked 'q', the frames at 256 and 512 are
        // read and the loop ends because 768 reaches past 600.
        if (kind != kKindMoreFrames || base + kFrameStride >= m_nRecvLength)
            return true;
    }
}

}  // namespace NPA
