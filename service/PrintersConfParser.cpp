/*
 * Parses the scheduler's queue file one line at a time into a single section record. Each opening
 * tag resets the record, and each closing tag appends it, counts it as left out, or drops it. Only
 * DeviceURI lines fill the connection part. Parse feeds a CappedLineReader's lines to a fresh
 * parser and reports its counts.
 */
#include "PrintersConfParser.h"

#include "CappedLineReader.h"

#include <QBuffer>
#include <QIODevice>

namespace {

bool StartsWith(const QString& line, const char* prefix)
{
    return line.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

}  // namespace

PrintersConfParser::PrintersConfParser(DriverCheck check, int maxQueues)
    : m_check(std::move(check))
    , m_maxQueues(maxQueues)
{
    initStPrinterInfo(m_current);
}

void PrintersConfParser::AddLine(const QByteArray& rawLine)
{
    const QString line = QString::fromUtf8(rawLine.trimmed());

    if (StartsWith(line, "<Printer") || StartsWith(line, "<DefaultPrinter")) {
        initStPrinterInfo(m_current);
        const int space = line.indexOf(QLatin1Char(' '));
        // Takes the text from after the first space up to the closing '>', e.g. "<Printer Office>"
        // gives "Office".
        if (space >= 0)
            m_current.strPrinterName = line.mid(space + 1, line.size() - space - 2);
        return;
    }

    if (StartsWith(line, "</Printer>") || StartsWith(line, "</DefaultPrinter>")) {
        // A section without a name, or whose URI scheme ApplyDeviceUri did not take, is dropped
        // and not counted.
        if (m_current.strPrinterName.isEmpty() || m_current.strURI.isEmpty())
            return;
        if (m_result.size() >= m_maxQueues) {
            ++m_leftOut;  // counted only: its PPD is not even read
            return;
        }
        // A null check keeps nothing; otherwise the check gets the queue name and writes into
        // enType.
        if (m_check && m_check(m_current.strPrinterName, m_current.enType))
            m_result.append(m_current);
        return;
    }

    if (StartsWith(line, "DeviceURI")) {
        const int space = line.indexOf(QLatin1Char(' '));
        if (space < 0)
            return;
        ApplyDeviceUri(line.mid(space + 1), m_current);
    }
}

void PrintersConfParser::ApplyDeviceUri(const QString& uri, stPrinterInfo& info)
{
    if (StartsWith(uri, "usb")) {
        info.iConnectType = ConnectionType::Usb;
        info.strPort = uri.mid(6);
        info.strURI = uri;
        return;
    }
    if (StartsWith(uri, "socket") || StartsWith(uri, "varniksocket")) {
        info.iConnectType = ConnectionType::Network;
        const int scheme = uri.indexOf(QLatin1String("://"));
        if (scheme < 0)
            return;
        const int hostStart = scheme + 3;
        const int colon = uri.indexOf(QLatin1Char(':'), hostStart);
        info.strPort = colon < 0 ? uri.mid(hostStart) : uri.mid(hostStart, colon - hostStart);
        info.strURI = uri;
    }
}

QList<stPrinterInfo> PrintersConfParser::Parse(QIODevice& device, const DriverCheck& check, int* leftOut,
                                               int* skippedLines)
{
    PrintersConfParser parser(check);
    CappedLineReader reader(device);
    QByteArray line;
    while (reader.Next(&line))
        parser.AddLine(line);
    if (leftOut)
        *leftOut = parser.LeftOut();
    if (skippedLines)
        *skippedLines = reader.SkippedLines();
    return parser.Result();
}

QList<stPrinterInfo> PrintersConfParser::Parse(const QByteArray& content, const DriverCheck& check, int* leftOut,
                                               int* skippedLines)
{
    QByteArray copy = content;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    return Parse(buffer, check, leftOut, skippedLines);
}
