// printer-tool's status reader: one per row of the shared list. Once a second, and at
// once when woken because cfg/ changed, it decodes the status file that printer-service
// keeps for the row's printer, stores the result in the row's entry and reports visible
// changes; when the printer starts cancelling, it cancels the job that CUPS is
// processing on the queue.
#pragma once

#include "FileContract.h"
#include "PrinterRecords.h"
#include "SharedPrinterList.h"
#include "WorkerBase.h"

#include <QDateTime>
#include <QString>

class StatusFileReader : public WorkerBase
{
    Q_OBJECT

public:
    static constexpr int kFileBufferSize = FileContract::kMaxStatusFileSize;
    static constexpr int kPassIntervalMs = 1000;
    static constexpr int kMaxFailCount = 10;      // the next failure shows Off-line
    static constexpr int kCancelTimeoutMs = 2000; // bound of each request of a cancel

    explicit StatusFileReader(QObject* parent = nullptr);

    void Init(int index, SharedPrinterList* list);
    int PrinterIndex() const { return m_iPrinterIndex; }

    // 0: file read and decoded into the working copy; 1: unchanged since the last
    // read, not read; -1: no file, unreadable, or not decodable.
    int GetPrinterStatusFile(const stPrinterInfo& info, bool force);

    // One pass of the loop (copy in, read, write back, report). Only timed passes count
    // a missing or unreadable file towards off-line, so that being woken more often does
    // not shorten the time a printer keeps its row.
    void RunPass(bool timedPass = true);

    // Cancels, as the desktop user, the job that CUPS is processing on the queue (never a
    // pending or held one); each request bounded by kCancelTimeoutMs and the quit
    // request. Returns whether a job was cancelled.
    bool CancelQueueJobs(const QString& queue);

signals:
    void SgnUpdatePrinterStatus(int row);

public slots:
    void SlotTaskStart() override;

private:
    int m_iPrinterIndex = -1;
    SharedPrinterList* m_pListPrinter = nullptr;
    stPrinterManager m_stCurrentPrinter;
    QDateTime m_lastFileTime;
};
