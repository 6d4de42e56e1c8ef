#include "StatusFilePublisher.h"

#include "UtilLog.h"
#include "UtilThreadBase.h"
#include "VarnikPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned long kPrefix = 7;  // zero bytes in front of a USB or KZ reply

}  // namespace

bool StatusFilePublisher::Changed(const unsigned char* buf, unsigned long len)
{
    const int length = static_cast<int>(std::min<unsigned long>(len, 0x7fffffffUL));
    if (length == m_iLastRecvLen
        && (length <= 0
            || (buf && std::memcmp(buf, m_byLastRecvBuf.constData(), static_cast<size_t>(length)) == 0))) {
        return false;
    }
    m_iLastRecvLen = length;
    m_byLastRecvBuf = buf ? QByteArray(reinterpret_cast<const char*>(buf), length) : QByteArray();
    return true;
}

bool StatusFilePublisher::ChangedIgnoringFrameStamp(const unsigned char* buf, unsigned long len)
{
    constexpr unsigned long kStampBegin = kPrefix + 4;
    constexpr unsigned long kStampEnd = kPrefix + 12;
    const auto* last = reinterpret_cast<const unsigned char*>(m_byLastRecvBuf.constData());
    if (buf && len >= kStampEnd && m_iLastRecvLen > 0 && static_cast<unsigned long>(m_iLastRecvLen) == len
        && static_cast<unsigned long>(m_byLastRecvBuf.size()) >= len && std::memcmp(buf, last, kStampBegin) == 0
        && std::memcmp(buf + kStampEnd, last + kStampEnd, len - kStampEnd) == 0) {
        return false;
    }
    return Changed(buf, len);
}

bool StatusFilePublisher::WriteAtomically(const QString& path, const QByteArray& data, QString* error)
{
    // A short scratch name: a queue name near the file name limit still fits.
    const QString dir = QFileInfo(path).absolutePath();
    QTemporaryFile scratch(dir + QStringLiteral("/.status-XXXXXX"));
    scratch.setAutoRemove(true);
    if (!scratch.open()) {
        *error = scratch.errorString();
        return false;
    }
    if (scratch.write(data) != data.size() || !scratch.flush()) {
        *error = scratch.errorString();
        return false;
    }
    scratch.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                           | QFileDevice::ReadOther);
    // rename() replaces the old file in one step; QFile::rename would refuse an existing target.
    const QByteArray from = QFile::encodeName(scratch.fileName());
    const QByteArray to = QFile::encodeName(path);
    scratch.close();
    if (std::rename(from.constData(), to.constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    scratch.setAutoRemove(false);
    return true;
}

StatusFilePublisher::Outcome StatusFilePublisher::Publish(const QString& queue, const unsigned char* buf,
                                                          unsigned long len, bool ignoreFrameStamp, bool logFileState)
{
    UtilThreadBase::MakePathExist(VarnikPaths::CfgDir());
    const QString path = VarnikPaths::StatusFile(queue);

    const bool changed = ignoreFrameStamp ? ChangedIgnoringFrameStamp(buf, len) : Changed(buf, len);
    const bool exists = !path.isEmpty() && QFileInfo::exists(path);
    if (logFileState)
        VLOG("file exists status = %d, fileChanged=%d", exists ? 1 : 0, changed ? 1 : 0);
    if (path.isEmpty())
        return Outcome::NoFile;
    if (exists && !changed)
        return Outcome::Unchanged;

    const QByteArray data(reinterpret_cast<const char*>(buf), static_cast<int>(std::min<unsigned long>(len, 0x7fffffffUL)));
    if (WriteAtomically(path, data, &m_lastError))
        return Outcome::Written;
    // Not published: forget the reply so that the next one is written even if it is the same.
    m_iLastRecvLen = 0;
    m_byLastRecvBuf.clear();
    return Outcome::Failed;
}

void StatusFilePublisher::Remove(const QString& queue)
{
    const QString path = VarnikPaths::StatusFile(queue);
    if (!path.isEmpty())
        QFile::remove(path);
}
