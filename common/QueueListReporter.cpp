/*
 * Turns successive snapshots of the watched queues into journal lines. The first update lists
 * every queue, and later ones compare with the stored snapshot. Only removals and additions are
 * reported, through the sink.
 */
#include "QueueListReporter.h"

#include "FileContract.h"

#include <algorithm>

// An empty sink falls back to EventLog::Write.
QueueListReporter::QueueListReporter(Sink sink)
    : m_sink(sink ? std::move(sink) : Sink(&EventLog::Write))
{
}

QString QueueListReporter::describe(const stPrinterInfo& info)
{
    // Any type other than Usb, Unknown included, is labelled network, giving for example "q1
    // (KL3310, USB <port>)".
    const QString link = info.iConnectType == ConnectionType::Usb ? QStringLiteral("USB ") + info.strPort
                                                : QStringLiteral("network ") + info.strPort;
    return QStringLiteral("%1 (%2, %3)").arg(info.strPrinterName, info.enType, link);
}

bool QueueListReporter::isUnchangedQueue(const stPrinterInfo& a, const stPrinterInfo& b)
{
    return FileContract::isSameListEntry(a, b) && a.iConnectType == b.iConnectType && a.enType == b.enType;
}

void QueueListReporter::update(const QList<stPrinterInfo>& queues)
{
    auto contains = [](const QList<stPrinterInfo>& list, const stPrinterInfo& info) {
        return std::any_of(list.begin(), list.end(),
                           [&](const stPrinterInfo& other) { return isUnchangedQueue(other, info); });
    };

    if (m_bFirst) {
        m_bFirst = false;
        QStringList names;
        for (const stPrinterInfo& info : queues)
            names << describe(info);
        // This is printed even for an empty list; a single queue reads "watching 1 queue: ...".
        m_sink(EventLog::Level::Info, queues.isEmpty() ? QStringLiteral("watching no queues (none of a supported printer)")
                                                       : QStringLiteral("watching %1 %2: %3")
                                                             .arg(queues.size())
                                                             .arg(queues.size() == 1 ? QStringLiteral("queue") : QStringLiteral("queues"))
                                                             .arg(names.join(QStringLiteral(", "))));
        m_listLast = queues;
        return;
    }
    // Removals come before additions, and a queue whose model or connection changed shows up in
    // both loops.
    for (const stPrinterInfo& info : m_listLast) {
        if (!contains(queues, info))
            m_sink(EventLog::Level::Info, QStringLiteral("queue removed: ") + describe(info));
    }
    for (const stPrinterInfo& info : queues) {
        if (!contains(m_listLast, info))
            m_sink(EventLog::Level::Info, QStringLiteral("queue added: ") + describe(info));
    }
    // The snapshot is replaced even when nothing changed, so it always mirrors the last call.
    m_listLast = queues;
}
