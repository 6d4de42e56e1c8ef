// Journal lines on the list of watched queues, for both programs.
#pragma once

#include "EventLog.h"
#include "PrinterRecords.h"

#include <QList>
#include <QString>

#include <functional>

// The watched queues: the whole list the first time, then each queue added or removed.
class QueueListReporter
{
public:
    using Sink = std::function<void(EventLog::Level, const QString&)>;

    explicit QueueListReporter(Sink sink = Sink());

    // Called every management cycle with the queues found; prints only on a change.
    void update(const QList<stPrinterInfo>& queues);

private:
    static QString describe(const stPrinterInfo& info);
    // Every field equal: unlike the list file, the journal reports a queue whose model or
    // connection changed (as removed and added), so that its line tells what it is now.
    static bool isUnchangedQueue(const stPrinterInfo& a, const stPrinterInfo& b);

    Sink m_sink;
    bool m_bFirst = true;
    QList<stPrinterInfo> m_listLast;
};
