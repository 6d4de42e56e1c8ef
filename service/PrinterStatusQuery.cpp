/*
 * Each function sends one status request over its transport and returns 0 with reply filled, or a
 * negative code. AskUsb and AskNetworkKz put the zero prefix of FileContract::kReplyPrefix bytes
 * in front of the printer's bytes, matching the layout the decoder reads. AskNetwork hands over
 * the datagram as received.
 */
#include "PrinterStatusQuery.h"

#include "FileContract.h"
#include "PrinterRecords.h"
#include "UdpPrinterSocket.h"
#include "UsbPrinterAccess.h"
#include "DebugLog.h"
#include "NpaFrame.h"

#include <algorithm>
#include <cstring>

namespace PrinterStatusQuery {

namespace {

constexpr int kPrefix = FileContract::kReplyPrefix;
// Datagrams shorter than this count as NoReply and are not passed on.
constexpr int kMinimumDatagram = 8;

}  // namespace

const QByteArray& StandardStatusRequest()
{
    static const QByteArray request = QByteArray::fromHex("a5000c50e074080300000000000000");
    return request;
}

int AskUsb(const QString& port, bool kz, QByteArray* reply)
{
    int vid = 0;
    int pid = 0;
    if (!GetPrinterVidPid(port, vid, pid))
        return -1;

    // The prefix bytes stay zero and the transfer writes behind them; a 40-byte transfer leaves
    // kPrefix + 40 bytes after the truncate below.
    QByteArray buffer(kPrefix + kUsbReplyCapacity, '\0');
    auto* data = reinterpret_cast<unsigned char*>(buffer.data()) + kPrefix;
    unsigned int transferred = 0;
    const int ret = kz ? UsbPrinterAccess::GetUSBStatus(port, 0xC1, 0x01, 0x0102, 0, kUsbReplyCapacity, data,
                                                        &transferred)
                       : UsbPrinterAccess::GetUSBStatus(port, 0xA1, 0x33, 0, 0, kUsbReplyCapacity, data, &transferred);
    if (ret != 0)
        return ret;
    buffer.truncate(kPrefix + static_cast<int>(std::min<unsigned int>(transferred, kUsbReplyCapacity)));
    *reply = buffer;
    return 0;
}

int AskNetwork(const QString& address, QByteArray* reply)
{
    if (address.isEmpty())
        return -1;
    const int ret = UdpPrinterSocket::Exchange(address, StandardStatusRequest(), reply);
    if (ret != UdpPrinterSocket::Ok)
        return ret;
    if (reply->size() < kMinimumDatagram)
        return UdpPrinterSocket::NoReply;
    return 0;
}

int AskNetworkKz(const QString& address, QByteArray* reply)
{
    if (address.isEmpty())
        return -1;

    NPA::CCmd cmd(512);
    if (!NPA::BuildStatusRequest(cmd) || !cmd.m_pCmdBuf)
        return -1;
    const QByteArray request(reinterpret_cast<const char*>(cmd.m_pCmdBuf), static_cast<int>(cmd.m_nCmdLength));

    QByteArray datagram;
    const int ret = UdpPrinterSocket::Exchange(address, request, &datagram);
    if (ret != UdpPrinterSocket::Ok)
        return ret;
    if (datagram.size() < kMinimumDatagram)
        return UdpPrinterSocket::NoReply;

    const auto received = static_cast<unsigned long>(datagram.size());
    NPA::CParse parse(cmd, received);
    if (!parse.m_pRecvBuf)
        return UdpPrinterSocket::NoReply;
    std::memcpy(parse.m_pRecvBuf, datagram.constData(), received);
    // A datagram that fails the NPA check is reported as NoReply, the same as silence, and is
    // never returned.
    if (!parse.CheckResult(received)) {
        VLOG("CheckResult failed: Invalid response data.");
        return UdpPrinterSocket::NoReply;
    }
    *reply = QByteArray(kPrefix, '\0') + datagram;
    return 0;
}

}  // namespace PrinterStatusQuery
