// The service's Prometheus metrics, off unless asked for: --metrics-dir DIR on the command
// line, or VARNIK_METRICS_DIR=DIR in the environment. The management cycle hands over the
// whole printer list with every heartbeat, the status workers each printer's state after
// a pass; the file is rewritten with every heartbeat and whenever a printer's state
// changes. Called from any thread.
#pragma once

#include "MetricsFile.h"
#include "PrinterRecords.h"

#include <QDateTime>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <mutex>

class ServiceMetrics
{
public:
    // The directory the metrics go to; empty when they are off. The command line's
    // --metrics-dir DIR (or --metrics-dir=DIR) wins over VARNIK_METRICS_DIR.
    static QString dirRequested(const QStringList& arguments,
                                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

    explicit ServiceMetrics(const QString& dir);
    QString path() const { return m_file.path(); }

    // A management cycle renewed the heartbeat: the list as it now is (printers already
    // known keep the state their worker reported). Always writes.
    void heartbeat(const QList<stPrinterManager>& printers, const QDateTime& time);
    // A status worker's pass: the printer's state after it; replied says whether the pass
    // decoded a good reply. Writes when what the metrics show of the printer changed.
    void printerPassed(const stPrinterInfo& info, const stPrinterState& state, bool replied,
                       const QDateTime& time = QDateTime::currentDateTime());

private:
    void writeLocked();

    MetricsFile m_file;
    std::mutex m_mutex;
    QList<PrinterMetrics> m_printers;
    QDateTime m_heartbeat;
};
