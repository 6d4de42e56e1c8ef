// libFuzzer target: classification of lpstat's job listing and of its queue status
// line. Only jobs seen printing before may be cancelled, each at most once, and every
// job kept as printing carries the printing state.
#include "CupsLpstat.h"
#include "JobStatusParser.h"

#include <QByteArray>
#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray output(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QStringList lines = CupsLpstat::SplitLines(output);

    QList<stJobState> previous;
    for (const char* id : {"Q-1", "Q-2", "Office-17"}) {
        stJobState job;
        job.strJobID = QString::fromLatin1(id);
        job.iJobStatus = JobStatusParser::JobPrinting;
        previous << job;
    }
    const JobStatusParser::Result result = JobStatusParser::Parse(lines, previous);

    QSet<QString> previousIds;
    for (const stJobState& job : previous)
        previousIds.insert(job.strJobID);
    QSet<QString> cancelled;
    for (const QString& id : result.cancelJobIds) {
        if (!previousIds.contains(id) || cancelled.contains(id))
            abort();
        cancelled.insert(id);
    }
    for (const stJobState& job : result.listJob) {
        if (job.iJobStatus != JobStatusParser::JobPrinting)
            abort();
    }

    JobStatusParser::QueueLineSaysPrinting(lines.value(0), QStringLiteral("Q"));
    JobStatusParser::QueueLineSaysPrinting(lines.value(0), lines.value(1));
    return 0;
}
