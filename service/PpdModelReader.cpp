/*
 * Finds a supported model name in a PPD. Lines are read through CappedLineReader until a
 * *ModelName line's value matches an entry of c_stModelInfoList, ignoring case.
 */
#include "PpdModelReader.h"

#include "CappedLineReader.h"
#include "PrinterRecords.h"

#include <QBuffer>
#include <QIODevice>
#include <QStringList>

bool PpdModelReader::ModelFromLine(const QByteArray& rawLine, QString& model)
{
    const int nul = rawLine.indexOf('\0');
    // Anything after a NUL byte in the line is dropped.
    const QString line = QString::fromLatin1(nul < 0 ? rawLine : rawLine.left(nul));
    if (!line.startsWith(QLatin1String("*ModelName"), Qt::CaseInsensitive))
        return false;

    // The value is the second piece, so a value containing ':' is cut there; e.g. *ModelName: "X"
    // gives X.
    const QStringList parts = line.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return false;

    QString value = parts.at(1).trimmed();
    if (value.startsWith(QLatin1Char('"')))
        value.remove(0, 1);
    if (value.endsWith(QLatin1Char('"')))
        value.chop(1);

    for (const stModelInfo& info : c_stModelInfoList) {
        if (value.compare(info.strModelName, Qt::CaseInsensitive) == 0) {
            // model gets the PPD's own spelling, not the list's.
            model = value;
            return true;
        }
    }
    return false;
}

bool PpdModelReader::FindModel(QIODevice& device, QString& model, int* skippedLines)
{
    CappedLineReader reader(device);
    QByteArray line;
    bool found = false;
    // Stops at the first match; model is written only on a match.
    while (!found && reader.Next(&line))
        found = ModelFromLine(line, model);
    if (skippedLines)
        *skippedLines = reader.SkippedLines();
    return found;
}

bool PpdModelReader::FindModel(const QByteArray& content, QString& model)
{
    // QBuffer needs a non-const array, so the content is copied.
    QByteArray copy = content;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    return FindModel(buffer, model);
}
