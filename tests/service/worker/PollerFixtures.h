// Aids for tests of the status poller: a poller whose sleeps return at once, links that
// answer from a script, and list entries of one printer.
#pragma once

#include "StatusPoller.h"

#include <QList>

#include <functional>

// A status poller whose sleeps return at once and are added up.
class FastPoller : public StatusPoller
{
public:
    using StatusPoller::StatusPoller;

    int sleptMs = 0;
    std::function<void()> onSleep;

protected:
    void SleepMs(int ms) override
    {
        sleptMs += ms;
        if (onSleep)
            onSleep();
    }
};

// What the links made for a poller answer: each query takes the next reply (no reply
// once they are used up); queries, cancels and the links made are counted.
struct LinkScript
{
    PrinterLink::Way way = PrinterLink::Way::Network;
    ReplyLayout layout = ReplyLayout::Standard;
    bool frameStamp = false;
    QList<LinkReply> replies;
    std::function<void()> onQuery;  // runs while a query is under way
    int queries = 0;
    int cancels = 0;
    QList<stPrinterInfo> linksMade;

    void add(const QByteArray& reply)
    {
        LinkReply r;
        r.bytes = reply;
        replies.append(r);
    }

    StatusPoller::LinkFactory factory()
    {
        return [this](const stPrinterInfo& info) -> std::unique_ptr<PrinterLink> {
            linksMade.append(info);
            return std::make_unique<Link>(info, this);
        };
    }

private:
    class Link : public PrinterLink
    {
    public:
        Link(const stPrinterInfo& info, LinkScript* script)
            : PrinterLink(info)
            , m_script(script)
        {
        }
        LinkReply query() override
        {
            ++m_script->queries;
            if (m_script->onQuery)
                m_script->onQuery();
            if (m_script->replies.isEmpty())
                return LinkReply::failed(LinkFailure::NoReply, -5);
            return m_script->replies.takeFirst();
        }
        LinkReply sendCancel() override
        {
            ++m_script->cancels;
            return LinkReply();
        }
        Way way() const override { return m_script->way; }
        ReplyLayout layout() const override { return m_script->layout; }
        bool repliesCarryFrameStamp() const override { return m_script->frameStamp; }

    private:
        LinkScript* m_script;
    };
};

inline stPrinterManager NetworkEntry(const QString& name, const QString& address, const QString& model,
                                     int status = PRINTER_STATUS_OFFLINE)
{
    stPrinterManager entry;
    entry.stInfo.strPrinterName = name;
    entry.stInfo.enType = model;
    entry.stInfo.iConnectType = ConnectionType::Network;
    entry.stInfo.strPort = address;
    entry.stInfo.strURI = QStringLiteral("socket://%1:9100").arg(address);
    entry.stState.enCurrentStatus = status;
    entry.bNeedStatus = true;
    return entry;
}

inline stPrinterManager UsbEntry(const QString& name, const QString& model, const QString& port,
                                 int status = PRINTER_STATUS_OFFLINE)
{
    stPrinterManager entry;
    entry.stInfo.strPrinterName = name;
    entry.stInfo.enType = model;
    entry.stInfo.iConnectType = ConnectionType::Usb;
    entry.stInfo.strPort = port;
    entry.stInfo.strURI = QStringLiteral("usb://") + port;
    entry.stState.enCurrentStatus = status;
    entry.bNeedStatus = true;
    return entry;
}

// The list entry's state, read under the list's lock.
inline stPrinterState StateAt(SharedPrinterList& shared, int index = 0)
{
    std::lock_guard<std::mutex> lock(shared.mutex);
    return shared.list.at(index).stState;
}

// A cadence whose ready, idle printers are due at every pass, so that each pass queries.
inline PollCadence QueryEveryPass()
{
    PollCadence cadence;
    cadence.idleQueryMs = -1;
    return cadence;
}
