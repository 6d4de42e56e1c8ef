// The printer list shared by a program's owning thread and its workers, with the one
// lock that serialises every copy-in, write-back, replacement and read of it.
// Never hold the lock across a sleep, a query, a file read or a command.
#pragma once

#include "PrinterTypes.h"

#include <QList>
#include <QMutex>

struct SharedPrinterList
{
    mutable QMutex mutex;
    QList<stPrinterManager> list;
};
