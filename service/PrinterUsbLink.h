// A printer on the USB bus, found by the model and serial number in its port text. One
// control transfer per query: the class request of the standard family, or the KZ
// family's vendor request, whose reply is an NPA frame.
#pragma once

#include "PrinterLink.h"
#include "UsbPrinterWatch.h"

class PrinterUsbLink : public PrinterLink
{
public:
    PrinterUsbLink(const stPrinterInfo& info, bool kz);

    LinkReply query() override;
    LinkReply sendCancel() override;
    Way way() const override { return Way::Usb; }
    ReplyLayout layout() const override { return m_kz ? ReplyLayout::KZ : ReplyLayout::Standard; }

    // The room given to the printer's reply.
    static constexpr int kReplyCapacity = 1024;

    // Whether a KZ reply (behind the prefix) may be taken: one long enough to hold an NPA
    // frame header must carry the frame mark and a result of 0; a shorter one passes.
    static bool acceptsKzReply(const QByteArray& reply);

private:
    bool m_kz;
    // The service watches the printer while its link lives: a bound kernel driver stays
    // detached from the first query until the link goes.
    UsbPrinterWatch m_watch;
};
