// Owns one printer's status file cfg/<queue>.dat: remembers the last reply, decides
// whether a new one changes anything, and replaces the file so that printer-tool never
// reads an empty or partial reply.
#pragma once

#include <QByteArray>
#include <QString>

class StatusFilePublisher
{
public:
    enum class Outcome
    {
        Unchanged,  // same reply and the file is there: nothing written
        Written,
        Failed,     // the file could not be replaced; the old one (if any) stays whole
        NoFile      // the queue name cannot be a file name inside cfg/
    };

    // Writes the reply as the queue's status file when it changed or the file is missing.
    // ignoreFrameStamp: the reply's frame CRC and echoed sequence number (eight bytes
    // behind the 7-byte prefix) differ from one query to the next whatever the printer
    // reports, so they do not count as a change.
    Outcome publish(const QString& queue, const unsigned char* buf, unsigned long len, bool ignoreFrameStamp);
    // Deletes the queue's status file (a printer judged gone).
    void remove(const QString& queue);

    // The system's reason for the last failed write.
    QString lastError() const { return m_lastError; }

private:
    // True (and the reply remembered) when buf differs from the last reply seen.
    bool changed(const unsigned char* buf, unsigned long len);
    bool changedIgnoringFrameStamp(const unsigned char* buf, unsigned long len);

    int m_lastLength = 0;
    QByteArray m_lastReply;
    QString m_lastError;
};
