#include "CappedLineReader.h"

#include <QIODevice>

CappedLineReader::CappedLineReader(QIODevice& device, int maxLineLength)
    : m_device(device)
    , m_maxLength(maxLineLength < 1 ? 1 : maxLineLength)
    , m_buffer(m_maxLength + 2, '\0')
{
}

bool CappedLineReader::Next(QByteArray* line)
{
    // readLine() stores at most size - 1 bytes: one byte more than a line may hold tells
    // a line at the cap (its last byte is the line end) from one beyond it.
    const qint64 size = m_buffer.size();
    for (;;) {
        if (m_device.atEnd())
            return false;
        const qint64 n = m_device.readLine(m_buffer.data(), size);
        if (n <= 0)
            return false;  // read error: no progress is possible
        const bool ended = m_buffer.at(static_cast<int>(n) - 1) == '\n';
        if (n <= m_maxLength || ended) {
            *line = QByteArray(m_buffer.constData(), static_cast<int>(n));
            return true;
        }
        // Too long: pass over the rest of it in pieces of the buffer's size.
        ++m_skipped;
        for (;;) {
            const qint64 rest = m_device.readLine(m_buffer.data(), size);
            if (rest <= 0 || m_buffer.at(static_cast<int>(rest) - 1) == '\n')
                break;
        }
    }
}
