// Finds the supported model that a PPD file's *ModelName line names.
#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

class PpdModelReader
{
public:
    // True when the line is a *ModelName line whose value equals, ignoring case, the
    // model name of a supported model; model then receives the value as the PPD writes it.
    static bool ModelFromLine(const QByteArray& rawLine, QString& model);

    // Reads lines until the first supported *ModelName; model is untouched on false.
    // Lines longer than CappedLineReader::kMaxLineLength are skipped (counted in
    // skippedLines when given).
    static bool FindModel(QIODevice& device, QString& model, int* skippedLines = nullptr);
    static bool FindModel(const QByteArray& content, QString& model);
};
