// How a status worker reaches its printer: one query, one cancel, and the frame check of
// the printer's family, whatever the way (USB, or UDP for the standard or the KZ family).
// PrinterLink::forPrinter is the one place that picks the way from the list entry.
#pragma once

#include "PrinterRecords.h"
#include "PrinterStateBuilder.h"

#include <QByteArray>
#include <QString>

#include <memory>

// Why a query or a cancel did not work.
enum class LinkFailure
{
    None,
    NoReply,      // nothing (valid) came back in time, or the device could not be read
    BadReply,     // an answer came that is not a status reply of the printer's family
    DeviceGone,   // no USB device with the printer's ids and serial number
    NoAccess,     // the device is there but its interface cannot be claimed
    BadAddress,   // the port names no printer: no address, or no supported model
    NoTransport   // no socket, or the USB library could not be set up
};

struct LinkReply
{
    // The reply as the decoder and the status file take it: a USB or KZ reply behind the
    // 7-byte prefix, a standard network datagram as received. Empty for a cancel.
    QByteArray bytes;
    LinkFailure failure = LinkFailure::None;
    // The transport's own result code, for the log and the journal's reason.
    int code = 0;

    bool ok() const { return failure == LinkFailure::None; }
    static LinkReply failed(LinkFailure failure, int code);
};

class PrinterLink
{
public:
    enum class Way
    {
        Usb,
        Network
    };

    explicit PrinterLink(const stPrinterInfo& info);
    virtual ~PrinterLink();
    PrinterLink(const PrinterLink&) = delete;
    PrinterLink& operator=(const PrinterLink&) = delete;

    // The link for the printer that info describes.
    static std::unique_ptr<PrinterLink> forPrinter(const stPrinterInfo& info);

    // Asks the printer for its status; a reply that fails the family's frame check is a
    // failure (BadReply), so the caller never publishes or decodes it.
    virtual LinkReply query() = 0;
    // Tells the printer to cancel the job it prints.
    virtual LinkReply sendCancel() = 0;

    virtual Way way() const = 0;
    virtual ReplyLayout layout() const = 0;
    // Whether replies carry a frame stamp of the request (CRC and echoed sequence number)
    // that differs from one query to the next whatever the printer reports.
    virtual bool repliesCarryFrameStamp() const { return false; }

    // Whether this link still serves the printer that info describes: the same printer,
    // and the same model text, whose family decides the request.
    bool serves(const stPrinterInfo& info) const;

    // Why a query or cancel failed, in a few words for the journal.
    QString failureText(const LinkReply& reply) const;

protected:
    const stPrinterInfo& info() const { return m_info; }

private:
    stPrinterInfo m_info;
};
