#include "PrinterUsbLink.h"

#include "DebugLog.h"
#include "FileContract.h"
#include "NpaFrame.h"
#include "UsbPrinterAccess.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kPrefix = FileContract::kReplyPrefix;
// A reply of at least this many buffer bytes holds a frame header to check: the mark
// right behind the prefix and the result byte behind the header.
constexpr int kKzHeaderCheckLength = 30;
constexpr int kKzResultOffset = kPrefix + NPA::kHeaderSize;

// UsbPrinterAccess's codes that say more than "no reply".
constexpr int kNoModel = -1;
constexpr int kNoDevice = -5;
constexpr int kNotClaimed = -6;

LinkFailure FailureOf(int code)
{
    switch (code) {
    case kNoModel: return LinkFailure::BadAddress;
    case kNoDevice: return LinkFailure::DeviceGone;
    case kNotClaimed: return LinkFailure::NoAccess;
    default: return LinkFailure::NoReply;
    }
}

}  // namespace

PrinterUsbLink::PrinterUsbLink(const stPrinterInfo& info, bool kz)
    : PrinterLink(info)
    , m_kz(kz)
    , m_watch(info.strPort)
{
}

bool PrinterUsbLink::acceptsKzReply(const QByteArray& reply)
{
    if (reply.size() < kKzHeaderCheckLength)
        return true;
    const bool mark = std::memcmp(reply.constData() + kPrefix, "VMCS", 4) == 0;
    const char result = reply.size() > kKzResultOffset ? reply.at(kKzResultOffset) : 0;
    return mark && result == 0;
}

LinkReply PrinterUsbLink::query()
{
    const QString& port = info().strPort;
    int vid = 0;
    int pid = 0;
    if (!getPrinterVidPid(port, vid, pid))
        return LinkReply::failed(LinkFailure::BadAddress, kNoModel);

    LinkReply reply;
    reply.bytes = QByteArray(kPrefix + kReplyCapacity, '\0');
    auto* data = reinterpret_cast<unsigned char*>(reply.bytes.data()) + kPrefix;
    unsigned int transferred = 0;
    const int ret = m_kz ? UsbPrinterAccess::GetUSBStatus(port, 0xC1, 0x01, 0x0102, 0, kReplyCapacity, data,
                                                          &transferred)
                         : UsbPrinterAccess::GetUSBStatus(port, 0xA1, 0x33, 0, 0, kReplyCapacity, data, &transferred);
    if (ret != 0)
        return LinkReply::failed(FailureOf(ret), ret);
    reply.bytes.truncate(kPrefix + static_cast<int>(std::min<unsigned int>(transferred, kReplyCapacity)));
    if (m_kz && !acceptsKzReply(reply.bytes)) {
        VLOG("Check NPA respose failed");
        return LinkReply::failed(LinkFailure::BadReply, -1);
    }
    return reply;
}

LinkReply PrinterUsbLink::sendCancel()
{
    // The printer answers the cancel request with a byte count (often 0) or fails.
    const int ret = UsbPrinterAccess::CancelPrinterJob(info().strPort);
    return ret >= 0 ? LinkReply() : LinkReply::failed(FailureOf(ret), ret);
}
