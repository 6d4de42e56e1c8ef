// The printers' states in Prometheus's text exposition format, written as
// <dir>/varnik_printers.prom for node-exporter's textfile collector. The file is replaced
// in one step (a scratch file in the same directory, then a rename), so the collector
// never reads a half-written one; the scratch name does not end in ".prom", so the
// collector never reads the scratch file either.
#pragma once

#include "PrinterRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// What the metrics show of one printer: its list entry, its last decoded state, and when
// its last good reply came (invalid: none since the service started).
struct PrinterMetrics
{
    stPrinterInfo info;
    stPrinterState state;
    QDateTime lastReply;
};

class MetricsFile
{
public:
    static QString fileName() { return QStringLiteral("varnik_printers.prom"); }

    explicit MetricsFile(const QString& dir);
    QString path() const;

    // The exposition text: the heartbeat time, then per printer (labels queue, model,
    // connection) whether it answers, its state, remaining toner, one series per current
    // error and warning, the time of its last good reply, and where its replies carry
    // them, its page counts, drum rotations, waste toner and serial number and firmware.
    static QByteArray render(const QList<PrinterMetrics>& printers, const QDateTime& heartbeat);
    // Replaces the file with render()'s text, mode 0644 (node-exporter runs as another
    // user); false and *error when it cannot be written (the old file then stays).
    bool write(const QList<PrinterMetrics>& printers, const QDateTime& heartbeat, QString* error) const;

    // A label value as the text format requires it: backslash, double quote and line feed
    // escaped.
    static QString escapeLabelValue(const QString& value);

private:
    QString m_dir;
};
