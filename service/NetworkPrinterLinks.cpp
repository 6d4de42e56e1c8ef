/*
 * Queries and cancels printers over UDP. Both families send one shared cancel datagram. The
 * standard family sends a fixed request through exchange(). The KZ family builds a frame for each
 * query, exchanges it, copies the reply into a parser, checks it, and then prepends
 * FileContract::kReplyPrefix zero bytes. FailureOf() maps socket return codes to LinkFailure
 * values.
 */
#include "NetworkPrinterLinks.h"

#include "DebugLog.h"
#include "FileContract.h"
#include "NpaFrame.h"
#include "UdpPrinterSocket.h"

#include <cstring>

namespace {

constexpr int kMinimumDatagram = 8;
constexpr int kKzCommandCapacity = 512;

LinkFailure FailureOf(int code)
{
    // Setup failures of the socket or its timeout mean no transport; any other code, NoReply
    // included, means no reply.
    switch (code) {
    case UdpPrinterSocket::BadAddress: return LinkFailure::BadAddress;
    case UdpPrinterSocket::SocketFailed:
    case UdpPrinterSocket::TimeoutFailed: return LinkFailure::NoTransport;
    default: return LinkFailure::NoReply;
    }
}

// The cancel datagram of both families.
const QByteArray& CancelDatagram()
{
    // Built once, on first use, and shared by every link.
    static const QByteArray datagram = QByteArray::fromHex("a13400000000f903");
    return datagram;
}

// The status request of the standard family.
const QByteArray& StandardStatusRequest()
{
    static const QByteArray request = QByteArray::fromHex("a5000c50e074080300000000000000");
    return request;
}

}  // namespace

LinkReply NetworkPrinterLink::sendCancel()
{
    const int ret = UdpPrinterSocket::send(info().strPort, CancelDatagram());
    // Ok gives a default reply; otherwise the mapped failure is returned together with the raw
    // socket code.
    return ret == UdpPrinterSocket::Ok ? LinkReply() : LinkReply::failed(FailureOf(ret), ret);
}

LinkReply NetworkPrinterLink::exchange(const QByteArray& request)
{
    LinkReply reply;
    const int ret = UdpPrinterSocket::exchange(info().strPort, request, &reply.bytes);
    if (ret != UdpPrinterSocket::Ok)
        return LinkReply::failed(FailureOf(ret), ret);
    // A datagram that is too short is reported exactly like a missing answer.
    if (reply.bytes.size() < kMinimumDatagram)
        return LinkReply::failed(LinkFailure::NoReply, UdpPrinterSocket::NoReply);
    return reply;
}

LinkReply StandardNetworkLink::query()
{
    return exchange(StandardStatusRequest());
}

LinkReply KzNetworkLink::query()
{
    // Built per query: the frame's sequence number is the time of the request.
    NPA::CCmd cmd(kKzCommandCapacity);
    // A frame that cannot be built is reported as no transport.
    if (!NPA::buildStatusRequest(cmd) || !cmd.m_pCmdBuf)
        return LinkReply::failed(LinkFailure::NoTransport, UdpPrinterSocket::BadAddress);
    const QByteArray request(reinterpret_cast<const char*>(cmd.m_pCmdBuf), static_cast<int>(cmd.m_nCmdLength));

    LinkReply reply = exchange(request);
    if (!reply.ok())
        return reply;
    const auto received = static_cast<unsigned long>(reply.bytes.size());
    // The parser's buffer is sized to the bytes received; if it gets no buffer, there is no reply.
    NPA::CParse parse(cmd, received);
    if (!parse.m_pRecvBuf)
        return LinkReply::failed(LinkFailure::NoReply, UdpPrinterSocket::NoReply);
    std::memcpy(parse.m_pRecvBuf, reply.bytes.constData(), received);
    if (!parse.checkResult(received)) {
        VLOG("CheckResult failed: Invalid response data.");
        return LinkReply::failed(LinkFailure::BadReply, UdpPrinterSocket::NoReply);
    }
    // Added after the check, so callers receive kReplyPrefix zero bytes followed by the checked
    // frame.
    reply.bytes.prepend(QByteArray(FileContract::kReplyPrefix, '\0'));
    return reply;
}
