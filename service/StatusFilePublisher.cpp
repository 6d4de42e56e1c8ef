/*
 * Decides whether a printer's new status reply differs from the last one it remembers and, when it
 * does or the queue's file is missing, has FileContract replace the status file. publish drives
 * both comparisons, and a failed write clears the memory so that the same reply is tried again
 * next time.
 */
#include "StatusFilePublisher.h"

#include "FileContract.h"
#include "DebugLog.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

bool StatusFilePublisher::changed(const unsigned char* buf, unsigned long len)
{
    // Clamped to the int range used by QByteArray and m_lastLength.
    const int length = static_cast<int>(std::min<unsigned long>(len, 0x7fffffffUL));
    // Unchanged only when the lengths match and either both are empty or the bytes are equal; a
    // null buf with a positive length always counts as changed.
    if (length == m_lastLength
        && (length <= 0
            || (buf && std::memcmp(buf, m_lastReply.constData(), static_cast<size_t>(length)) == 0))) {
        return false;
    }
    m_lastLength = length;
    m_lastReply = buf ? QByteArray(reinterpret_cast<const char*>(buf), length) : QByteArray();
    return true;
}

bool StatusFilePublisher::changedIgnoringFrameStamp(const unsigned char* buf, unsigned long len)
{
    // The eight bytes from kReplyPrefix+4 up to kReplyPrefix+12 are skipped; everything before and
    // after them must match byte for byte.
    constexpr unsigned long kStampBegin = FileContract::kReplyPrefix + 4;
    constexpr unsigned long kStampEnd = FileContract::kReplyPrefix + 12;
    const auto* last = reinterpret_cast<const unsigned char*>(m_lastReply.constData());
    // When this says unchanged, the remembered reply is not updated, so the next comparison is
    // still against the older reply.
    if (buf && len >= kStampEnd && m_lastLength > 0 && static_cast<unsigned long>(m_lastLength) == len
        && static_cast<unsigned long>(m_lastReply.size()) >= len && std::memcmp(buf, last, kStampBegin) == 0
        && std::memcmp(buf + kStampEnd, last + kStampEnd, len - kStampEnd) == 0) {
        return false;
    }
    // Every other case falls back to the full comparison, which also remembers the new reply.
    return changed(buf, len);
}

StatusFilePublisher::Outcome StatusFilePublisher::publish(const QString& queue, const unsigned char* buf,
                                                          unsigned long len, bool ignoreFrameStamp)
{
    const QString path = FileContract::statusFilePath(queue);

    // The comparison runs before the path check, so the reply is remembered even when there is no
    // file to write.
    const bool replyChanged = ignoreFrameStamp ? changedIgnoringFrameStamp(buf, len) : changed(buf, len);
    const bool exists = !path.isEmpty() && QFileInfo::exists(path);
    VLOG("file exists status = %d, fileChanged=%d", exists ? 1 : 0, replyChanged ? 1 : 0);
    if (path.isEmpty())
        return Outcome::NoFile;
    // A missing file is written again even when the reply is the same.
    if (exists && !replyChanged)
        return Outcome::Unchanged;

    const QByteArray data(reinterpret_cast<const char*>(buf), static_cast<int>(std::min<unsigned long>(len, 0x7fffffffUL)));
    if (FileContract::writeStatusFile(queue, data, &m_lastError))
        return Outcome::Written;
    // Not published: forget the reply so that the next one is written even if it is the same.
    m_lastLength = 0;
    m_lastReply.clear();
    return Outcome::Failed;
}

void StatusFilePublisher::remove(const QString& queue)
{
    FileContract::removeStatusFile(queue);
}
