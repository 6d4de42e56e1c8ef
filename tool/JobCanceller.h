// printer-tool's cancels in CUPS: when a printer starts cancelling, the job that CUPS is
// processing on its queue is cancelled as the desktop user, on a thread of its own so
// that neither a reader nor the window waits for the scheduler.
#pragma once

#include "WorkerBase.h"

#include <QString>
#include <QStringList>

#include <mutex>

class JobCanceller : public WorkerBase
{
    Q_OBJECT

public:
    static constexpr int kCancelTimeoutMs = 2000;  // bound of each request of a cancel
    static constexpr int kIdleWakeMs = 1000;

    explicit JobCanceller(QObject* parent = nullptr);

    // Asks for the queue's processing job to be cancelled at the next pass; safe from any
    // thread.
    void Request(const QString& queue);

    // Cancels the job that CUPS is processing on the queue (never a pending or held one);
    // each request bounded by kCancelTimeoutMs and the quit request. Returns whether a
    // job was cancelled.
    bool CancelProcessingJob(const QString& queue);
    // Serves the requests made so far.
    void RunPass();

signals:
    // After each cancel attempt of a request, with its outcome.
    void SgnCancelDone(const QString& queue, bool cancelled);

public slots:
    void SlotTaskStart() override;

private:
    std::mutex m_mutex;
    QStringList m_requests;  // guarded by m_mutex
};
