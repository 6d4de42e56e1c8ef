// Printers reached over UDP port 9300: the standard family takes a fixed 15-byte request
// and answers with its reply as is; the KZ family takes an NPA command frame and answers
// with an NPA reply frame, which must pass the frame check before it counts.
#pragma once

#include "PrinterLink.h"

class NetworkPrinterLink : public PrinterLink
{
public:
    using PrinterLink::PrinterLink;

    LinkReply sendCancel() override;
    Way way() const override { return Way::Network; }

protected:
    // Sends request to the printer's address and takes one datagram back; a datagram
    // below 8 bytes is no reply.
    LinkReply exchange(const QByteArray& request);
};

class StandardNetworkLink : public NetworkPrinterLink
{
public:
    using NetworkPrinterLink::NetworkPrinterLink;

    LinkReply query() override;
    ReplyLayout layout() const override { return ReplyLayout::Standard; }
};

class KzNetworkLink : public NetworkPrinterLink
{
public:
    using NetworkPrinterLink::NetworkPrinterLink;

    LinkReply query() override;
    ReplyLayout layout() const override { return ReplyLayout::KZ; }
    bool repliesCarryFrameStamp() const override { return true; }
};
