/*
 * Implements a polling worker base: a sleep made of usleep calls in 500 ms slices with a look at
 * the quit flag between slices, and a pass loop that runs only on its first start.
 */
#include "UtilThreadBase.h"

#include <QDir>

#include <unistd.h>

UtilThreadBase::UtilThreadBase(QObject* parent)
    : QObject(parent)
{
}

UtilThreadBase::~UtilThreadBase() = default;

void UtilThreadBase::SleepMs(int ms)
{
    if (ms > 0)
        usleep(static_cast<useconds_t>(ms) * 1000U);
}

bool UtilThreadBase::WaitForSleep(int ms)
{
    if (ms > 499) {
        // With ms = 1200 there are two 500 ms slices, each preceded by a quit check, then one 200
        // ms sleep below.
        for (int i = 0; i < ms / 500; ++i) {
            if (bQuit.load())
                return true;
            SleepMs(500);
        }
    }
    if (ms > 0 && ms % 500 > 0)
        SleepMs(ms % 500);
    return bQuit.load();
}

void UtilThreadBase::RunPassesUntilQuit(int intervalMs, const std::function<void()>& pass)
{
    if (bTaskStarted)
        return;
    bTaskStarted = true;
    while (!bQuit.load()) {
        pass();
        if (WaitForSleep(intervalMs))
            break;
    }
}

bool UtilThreadBase::MakePathExist(const QString& path)
{
    if (QDir(path).exists())
        return true;
    return QDir().mkpath(path);
}
