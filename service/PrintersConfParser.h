// Reads the CUPS scheduler's queue file (printers.conf) line by line and collects the
// queues that have a USB or raw-socket device URI and pass a driver check.
#pragma once

#include "FileContract.h"
#include "PrinterRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

class QIODevice;

class PrintersConfParser
{
public:
    // Called at the end of each section with a name and a device URI; returns whether the
    // queue drives a supported model and then stores the model name in model.
    using DriverCheck = std::function<bool(const QString& queueName, QString& model)>;

    explicit PrintersConfParser(DriverCheck check, int maxQueues = FileContract::kMaxListedPrinters);

    // One raw line of the file (with or without its line end).
    void AddLine(const QByteArray& rawLine);
    const QList<stPrinterInfo>& Result() const { return m_result; }
    // Sections with a name and a USB or socket device URI that came after the result
    // was full; they are left out without a driver check.
    int LeftOut() const { return m_leftOut; }

    // Whole-file helpers; lines longer than CappedLineReader::kMaxLineLength are
    // skipped. leftOut, when given, receives LeftOut(); skippedLines the number of lines
    // skipped as too long.
    static QList<stPrinterInfo> Parse(QIODevice& device, const DriverCheck& check, int* leftOut = nullptr,
                                      int* skippedLines = nullptr);
    static QList<stPrinterInfo> Parse(const QByteArray& content, const DriverCheck& check, int* leftOut = nullptr,
                                      int* skippedLines = nullptr);

    // The connection part of a DeviceURI value: connection type, port and URI are set for
    // USB ("usb...") and socket ("socket..." or "varniksocket...") URIs; other schemes
    // leave the record as it was.
    static void ApplyDeviceUri(const QString& uri, stPrinterInfo& info);

private:
    DriverCheck m_check;
    int m_maxQueues;
    int m_leftOut = 0;
    stPrinterInfo m_current;
    QList<stPrinterInfo> m_result;
};
