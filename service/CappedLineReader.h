// Line-by-line reading of files that come from outside (the CUPS queue file, PPDs) with
// a cap on the line length: a longer line is skipped whole and never held in memory,
// so a file with one enormous line costs no more than the cap.
#pragma once

#include <QByteArray>

class QIODevice;

class CappedLineReader
{
public:
    static constexpr int kMaxLineLength = 64 * 1024;  // bytes, the line end not counted

    explicit CappedLineReader(QIODevice& device, int maxLineLength = kMaxLineLength);

    // The next line of at most maxLineLength bytes, with its line end when it has one;
    // longer lines are passed over. False at the end of the data or on a read error.
    bool Next(QByteArray* line);
    int SkippedLines() const { return m_skipped; }

private:
    QIODevice& m_device;
    int m_maxLength;
    QByteArray m_buffer;  // one line plus its end and the terminating zero of readLine
    int m_skipped = 0;
};
