// What the service leaves out of what it reads, told in the journal: queues beyond the
// cap on watched queues, and over-long lines skipped in the queue file or a PPD. Each is
// reported once, and again only when its number changes, so a file that stays as it is
// costs one line, not one per management cycle.
#pragma once

#include <QHash>
#include <QString>

class DroppedInputReport
{
public:
    // leftOut queues of the queue file beyond the cap of watched ones.
    void QueuesLeftOut(int leftOut, int cap);
    // skipped lines of file longer than maxLength bytes.
    void LinesSkipped(const QString& file, int skipped, int maxLength);

private:
    int m_queuesLeftOut = 0;
    QHash<QString, int> m_linesSkipped;
};
