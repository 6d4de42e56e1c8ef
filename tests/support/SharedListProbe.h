// Reads the service's shared printer list from a test, under its lock: where a queue
// sits, its state and which jobs its worker currently watches.
#pragma once

#include "SharedPrinterList.h"

#include <QString>
#include <QStringList>

#include <mutex>

inline int IndexOfQueue(SharedPrinterList& shared, const QString& queue)
{
    std::lock_guard<std::mutex> lock(shared.mutex);
    for (int i = 0; i < shared.list.size(); ++i) {
        if (shared.list[i].stInfo.strPrinterName == queue)
            return i;
    }
    return -1;
}

// The queue's last state; a default state when the list does not hold the queue.
inline stPrinterState StateOfQueue(SharedPrinterList& shared, const QString& queue)
{
    std::lock_guard<std::mutex> lock(shared.mutex);
    for (const stPrinterManager& entry : shared.list) {
        if (entry.stInfo.strPrinterName == queue)
            return entry.stState;
    }
    return stPrinterState();
}

inline QStringList WatchedJobIds(SharedPrinterList& shared, int index)
{
    std::lock_guard<std::mutex> lock(shared.mutex);
    QStringList ids;
    if (index >= 0 && index < shared.list.size()) {
        for (const stJobState& job : shared.list[index].listJob)
            ids << job.strJobID;
    }
    return ids;
}
