// The printer list shared by a program's owning thread and its workers, with the one
// lock that serialises every copy-in, write-back, replacement and read of it:
//     std::lock_guard<std::mutex> lock(shared->mutex);
// Never hold the lock across a sleep, a query, a file read or a command.
// (A standard mutex rather than QMutex, so that ThreadSanitizer sees the locking.)
#pragma once

#include "PrinterRecords.h"

#include <QList>

#include <mutex>

struct SharedPrinterList
{
    mutable std::mutex mutex;
    QList<stPrinterManager> list;
};
