/*
 * Picks the link for a list entry, decides whether an existing link still fits an entry, and words
 * a failed reply for the journal.
 */
#include "PrinterLink.h"

#include "FileContract.h"
#include "NetworkPrinterLinks.h"
#include "PrinterEventReporter.h"
#include "PrinterUsbLink.h"

LinkReply LinkReply::failed(LinkFailure failure, int code)
{
    LinkReply reply;
    reply.failure = failure;
    reply.code = code;
    return reply;
}

PrinterLink::PrinterLink(const stPrinterInfo& info)
    : m_info(info)
{
}

PrinterLink::~PrinterLink() = default;

std::unique_ptr<PrinterLink> PrinterLink::forPrinter(const stPrinterInfo& info)
{
    // Any connection type but USB is a network printer, as the list file says.
    const bool kz = FileContract::isKZFamily(info);
    // USB is tested first, so a KZ printer on USB gets PrinterUsbLink with kz set, not the KZ
    // network link.
    if (info.iConnectType == ConnectionType::Usb)
        return std::make_unique<PrinterUsbLink>(info, kz);
    if (kz)
        return std::make_unique<KzNetworkLink>(info);
    return std::make_unique<StandardNetworkLink>(info);
}

bool PrinterLink::serves(const stPrinterInfo& info) const
{
    // Type and connection type must match as well, so a changed model text or connection calls for
    // a new link.
    return FileContract::isSamePrinter(m_info, info) && m_info.enType == info.enType
           && m_info.iConnectType == info.iConnectType;
}

QString PrinterLink::failureText(const LinkReply& reply) const
{
    return PrinterEventReporter::queryFailureText(way() == Way::Usb, reply.code);
}
