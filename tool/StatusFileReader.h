// printer-tool's status reader: one per row of the shared list. Once a second, and at
// once when woken because cfg/ changed, it decodes the status file that printer-service
// keeps for the row's printer, stores the result in the row's entry and reports visible
// changes, and when the printer starts cancelling. It only reads and decodes: what is
// shown, told or cancelled is the window's and the canceller's business.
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

    explicit StatusFileReader(QObject* parent = nullptr);

    // The time between timed passes (kPassIntervalMs unless a test shortens it); set
    // before the reader starts. Off-line comes after kMaxFailCount + 1 of them.
    void SetPassInterval(int ms) { m_passIntervalMs = ms; }

    void Init(int index, SharedPrinterList* list);
    int PrinterIndex() const { return m_iPrinterIndex; }

    // 0: file read and decoded into the working copy; 1: unchanged since the last
    // read, not read; -1: no file, unreadable, or not decodable.
    int GetPrinterStatusFile(const stPrinterInfo& info, bool force);

    // One pass of the loop (copy in, read, write back, report). Only timed passes count
    // a missing or unreadable file towards off-line, so that being woken more often does
    // not shorten the time a printer keeps its row.
    void RunPass(bool timedPass = true);

signals:
    void SgnUpdatePrinterStatus(int row);
    // The row's printer has just started cancelling (its queue's job is to be cancelled).
    void SgnPrinterCancelling(const QString& queue);

public slots:
    void SlotTaskStart() override;

private:
    int m_iPrinterIndex = -1;
    SharedPrinterList* m_pListPrinter = nullptr;
    stPrinterManager m_stCurrentPrinter;
    QDateTime m_lastFileTime;
    int m_passIntervalMs = kPassIntervalMs;
};
