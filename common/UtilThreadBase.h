// Base of every worker object: start guard, quit request, sliced sleep, directory creation.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

class UtilThreadBase : public QObject
{
    Q_OBJECT

public:
    explicit UtilThreadBase(QObject* parent = nullptr);
    ~UtilThreadBase() override;

    // Sleeps about ms milliseconds in 500 ms slices, looking at the quit request
    // before each slice; the remainder below 500 ms is slept in one piece.
    // Returns the quit request.
    bool WaitForSleep(int ms);

    // The loop of a worker that runs one pass, then sleeps intervalMs, until the quit
    // request; a second start on the same object returns at once.
    void RunPassesUntilQuit(int intervalMs, const std::function<void()>& pass);

    // Ensures that the directory exists (parents included); returns whether it does.
    static bool MakePathExist(const QString& path);

    // Sets the quit request; safe from any thread.
    void RequestQuit() { bQuit.store(true); }
    bool IsQuitRequested() const { return bQuit.load(); }

protected:
    bool bTaskStarted = false;          // touched only by the thread that runs the loop
    std::atomic<bool> bQuit{false};     // written by any thread, read by the loop

    // Sleep primitive; a test may shorten it.
    virtual void SleepMs(int ms);
};
