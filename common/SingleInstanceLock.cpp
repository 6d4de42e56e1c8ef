/*
 * Takes a non-blocking exclusive flock on a lock file. First it checks the file's directory
 * through FileSafety, then it opens the file without following links. tryLock wraps Acquire and
 * logs the failed or refused outcomes.
 */
#include "SingleInstanceLock.h"

#include "DebugLog.h"
#include "FileSafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrnoText(const char* what, int error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(error)));
}

}  // namespace

SingleInstanceLock::SingleInstanceLock(const QString& lockFile)
    : m_path(lockFile)
{
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);  // closing the only descriptor releases the lock
}

SingleInstanceLock::Result SingleInstanceLock::tryLock()
{
    const Result result = Acquire();
    // HeldElsewhere is the expected second-instance case and is not logged.
    if (result == Result::Failed || result == Result::Refused)
        VLOG("No single-instance lock %s: %s", QFile::encodeName(m_path).data(), m_error.toLocal8Bit().data());
    return result;
}

SingleInstanceLock::Result SingleInstanceLock::Acquire()
{
    // A second call after success keeps the held descriptor rather than opening the file again.
    if (m_fd >= 0)
        return Result::Acquired;
    m_error.clear();
    if (m_path.isEmpty()) {
        m_error = QStringLiteral("no lock file");
        return Result::Failed;
    }

    // Parents as the umask allows; the lock's own directory private to its owner, and
    // nobody else's: in a directory another user can write, the lock proves nothing.
    const QFileInfo info(m_path);
    // Without tighten, an existing directory wider than 0700 is kept as long as FileSafety judges
    // it safe.
    const FileSafety::OwnDirectory dir = FileSafety::OwnDirectory::open(info.absolutePath(), 0700);
    if (!dir.isSafe()) {
        if (dir.verdict() == FileSafety::Verdict::Unsafe) {
            m_error = dir.error();
            return Result::Refused;
        }
        m_error = QStringLiteral("cannot open the lock directory: %1").arg(dir.error());
        return Result::Failed;
    }

    // O_NOFOLLOW: a link planted in the directory is never followed.
    const QByteArray name = QFile::encodeName(info.fileName());
    const int fd = ::openat(dir.fd(), name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        // errno is saved first because fstatat can overwrite it.
        const int error = errno;
        struct stat st;
        // With O_NOFOLLOW a link fails the open (ELOOP). This check without following the link
        // turns that, or a file of another user, into Refused.
        if (::fstatat(dir.fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && (S_ISLNK(st.st_mode) || st.st_uid != ::geteuid())) {
            m_error = QStringLiteral("%1 is a link or belongs to another user").arg(m_path);
            return Result::Refused;
        }
        m_error = ErrnoText("cannot open the lock file", error);
        return Result::Failed;
    }
    struct stat st {};
    // This checks the object actually opened rather than looking up the name again.
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        // A file that somebody else owns could be locked by them: it proves nothing.
        ::close(fd);
        if (known && st.st_uid != ::geteuid()) {
            m_error = QStringLiteral("%1 belongs to another user (uid %2)").arg(m_path).arg(st.st_uid);
            return Result::Refused;
        }
        m_error = QStringLiteral("the lock file is not a regular file of this user");
        return Result::Failed;
    }
    // openat's 0600 applies only on creation, and the umask can narrow it. An existing file of
    // this user with, say, mode 0644 is set to 0600 here.
    if ((st.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);

    int locked = -1;
    // A signal interrupting flock causes a retry. EWOULDBLOCK means another open file description
    // holds the lock.
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Result::HeldElsewhere;
        m_error = ErrnoText("cannot lock the lock file", error);
        return Result::Failed;
    }
    // Keeping the descriptor keeps the lock until the destructor closes it.
    m_fd = fd;
    return Result::Acquired;
}
