/*
 * Opens directories by file descriptor and checks that each is a directory of the effective user
 * that group and others cannot write, and is not a symbolic link. OwnDirectory holds the
 * descriptor, its path, a verdict and an error text, and every later file operation runs relative
 * to that descriptor, so a name swapped after the check is not followed. A write goes through
 * createScratch, which fills a fresh hidden file, then publishScratch, which sets its mode and
 * renames it over the target. RootDirectory and CheckServiceDirectories apply this to the
 * subdirectories of the installation root.
 */
#include "FileSafety.h"

#include "VarnikPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileSafety {

namespace {

// O_NOFOLLOW makes the open fail on a symbolic link in the last component; O_DIRECTORY refuses
// anything but a directory.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

QString SystemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString WithoutSlash(QString path)
{
    // "/opt/x//" becomes "/opt/x"; "/" is kept as is.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Why st (of what is at path) may not be used, or empty.
QString UnsafeReason(const QString& path, const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 is a symbolic link").arg(path);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user (uid %2)").arg(path).arg(st.st_uid);
    // Group or other write access matters only for a directory, where it would let others add,
    // remove or rename its entries.
    if (S_ISDIR(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("%1 is writable by group or others (mode %2)")
            .arg(path)
            .arg(QString::number(st.st_mode & 07777, 8));
    return QString();
}

bool ValidName(const QString& name)
{
    // "." and ".." are refused so openat cannot reach the same or the parent directory.
    return VarnikPaths::IsSafeFileName(name) && name != QLatin1String(".") && name != QLatin1String("..");
}

}  // namespace

OwnDirectory::OwnDirectory(int fd, QString path, Verdict verdict, QString error)
    : m_fd(fd)
    , m_path(std::move(path))
    , m_verdict(verdict)
    , m_error(std::move(error))
{
}

OwnDirectory::~OwnDirectory()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

OwnDirectory::OwnDirectory(OwnDirectory&& other) noexcept
    : m_fd(other.m_fd)
    , m_path(std::move(other.m_path))
    , m_verdict(other.m_verdict)
    , m_error(std::move(other.m_error))
{
    // The moved-from object gives up the descriptor so its destructor does not close it, and is
    // marked Failed.
    other.m_fd = -1;
    other.m_verdict = Verdict::Failed;
}

OwnDirectory& OwnDirectory::operator=(OwnDirectory&& other) noexcept
{
    // Without this guard a self-move would close the descriptor it keeps.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        m_verdict = other.m_verdict;
        m_error = std::move(other.m_error);
        other.m_fd = -1;
        other.m_verdict = Verdict::Failed;
    }
    return *this;
}

OwnDirectory OwnDirectory::open(const QString& path, mode_t mode, Missing missing, bool tighten)
{
    const QString clean = WithoutSlash(QDir::cleanPath(path));
    // A relative path is refused: it would depend on the current directory.
    if (clean.isEmpty() || !QDir::isAbsolutePath(clean))
        return OwnDirectory(-1, clean, Verdict::Failed, QStringLiteral("%1 is not an absolute path").arg(path));
    // The root has no parent to open relative to, so it gets its own open and the same checks.
    if (clean == QLatin1String("/")) {
        const int fd = ::open("/", kDirFlags);
        if (fd < 0)
            return OwnDirectory(-1, clean, Verdict::Failed, SystemText(errno));
        struct stat st;
        ::fstat(fd, &st);
        const QString reason = UnsafeReason(clean, st);
        return OwnDirectory(fd, clean, reason.isEmpty() ? Verdict::Safe : Verdict::Unsafe, reason);
    }
    // The parents are the system's and the user's business; only the last step is ours.
    const QFileInfo info(clean);
    const QString parentPath = info.absolutePath();
    if (missing == Missing::Create && !QFileInfo(parentPath).isDir())
        QDir().mkpath(parentPath);
    // No O_NOFOLLOW here: links in the parent path are followed; only the last name is checked.
    const int parentFd = ::open(QFile::encodeName(parentPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return OwnDirectory(-1, clean, Verdict::Failed, SystemText(errno));
    OwnDirectory result = openAt(parentFd, parentPath, info.fileName(), mode, missing, tighten);
    ::close(parentFd);
    return result;
}

OwnDirectory OwnDirectory::sub(const QString& name, mode_t mode, Missing missing, bool tighten) const
{
    const QString path = m_path + QLatin1Char('/') + name;
    if (!isSafe())
        return OwnDirectory(-1, path, m_verdict, m_error);
    return openAt(m_fd, m_path, name, mode, missing, tighten);
}

OwnDirectory OwnDirectory::openAt(int parentFd, const QString& parentPath, const QString& name, mode_t mode,
                                  Missing missing, bool tighten)
{
    // Parent "/" with name "opt" gives "/opt", not "//opt".
    const QString path = (parentPath == QLatin1String("/") ? QString() : parentPath) + QLatin1Char('/') + name;
    if (!ValidName(name))
        return OwnDirectory(-1, path, Verdict::Failed, QStringLiteral("%1 is not a directory name").arg(name));
    const QByteArray local = QFile::encodeName(name);
    int fd = ::openat(parentFd, local.constData(), kDirFlags);
    bool created = false;
    // mkdirat failing with EEXIST means the directory appeared in between; it is simply reopened.
    if (fd < 0 && errno == ENOENT && missing == Missing::Create) {
        if (::mkdirat(parentFd, local.constData(), mode) == 0)
            created = true;
        else if (errno != EEXIST)
            return OwnDirectory(-1, path, Verdict::Failed, SystemText(errno));
        fd = ::openat(parentFd, local.constData(), kDirFlags);
    }
    if (fd < 0) {
        const int error = errno;
        // Tell a planted link or another user's file from an ordinary failure.
        struct stat st;
        // A link named cfg makes openat fail with ELOOP; fstatat sees the link, so the result is
        // Unsafe rather than Failed.
        if (::fstatat(parentFd, local.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            const QString reason = UnsafeReason(path, st);
            if (!reason.isEmpty())
                return OwnDirectory(-1, path, Verdict::Unsafe, reason);
        }
        return OwnDirectory(-1, path, Verdict::Failed, SystemText(error));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return OwnDirectory(-1, path, Verdict::Failed, SystemText(error));
    }
    if (created) {
        // Exactly the mode asked for: the umask of whoever started the program plays no part.
        if (::fchmod(fd, mode) == 0)
            st.st_mode = (st.st_mode & ~07777) | mode;
    } else if (tighten && st.st_uid == ::geteuid() && (st.st_mode & 07777 & ~mode) != 0) {
        // Tightening only removes bits: an existing 0775 asked to be 0755 becomes 0755; missing
        // bits are never added.
        if (::fchmod(fd, st.st_mode & mode & 07777) == 0)
            st.st_mode = (st.st_mode & ~07777) | (st.st_mode & mode & 07777);
    }
    // Checked after any chmod, so a directory just tightened passes; if fchmod failed, st still
    // shows the write bits and the verdict is Unsafe.
    const QString reason = UnsafeReason(path, st);
    if (!reason.isEmpty()) {
        ::close(fd);
        return OwnDirectory(-1, path, Verdict::Unsafe, reason);
    }
    return OwnDirectory(fd, path, Verdict::Safe, QString());
}

namespace {

bool WriteAll(int fd, const QByteArray& data)
{
    // Loops over short writes and retries on EINTR; a write of zero bytes is reported as EIO so
    // the caller has an errno.
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace

QString OwnDirectory::createScratch(QString* error, const QByteArray& content) const
{
    if (!isSafe()) {
        *error = m_error;
        return QString();
    }
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Six characters from 62 after ".publish-"; O_EXCL guarantees a new file, a taken name is
    // retried, and after 100 collisions EEXIST is returned.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = QStringLiteral(".publish-");
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(kChars[QRandomGenerator::global()->bounded(int(sizeof kChars - 1))]);
        const QByteArray local = QFile::encodeName(name);
        // Mode 0600 until published; O_NOFOLLOW refuses a link planted at the chosen name.
        const int fd = ::openat(m_fd, local.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            bool written = WriteAll(fd, content);
            // errno is saved before close can change it; a failing close counts as a failed write.
            int failure = errno;
            if (::close(fd) != 0 && written) {
                written = false;
                failure = errno;
            }
            if (written)
                return name;
            *error = SystemText(failure);
            ::unlinkat(m_fd, local.constData(), 0);
            return QString();
        }
        if (errno != EEXIST) {
            *error = SystemText(errno);
            return QString();
        }
    }
    *error = SystemText(EEXIST);
    return QString();
}

bool OwnDirectory::publishScratch(const QString& scratch, const QString& name, mode_t mode, QString* error) const
{
    const QByteArray from = QFile::encodeName(scratch);
    error->clear();
    if (!isSafe()) {
        *error = m_error;
        return false;
    }
    // The mode is set on the scratch first, so the target appears with its final mode; renaming
    // within one directory replaces the target in one step.
    if (!setFileMode(scratch, mode, error)
        || ::renameat(m_fd, from.constData(), m_fd, QFile::encodeName(name).constData()) != 0) {
        // setFileMode has already filled the error when it failed; otherwise the text comes from
        // renameat's errno.
        if (error->isEmpty())
            *error = SystemText(errno);
        ::unlinkat(m_fd, from.constData(), 0);
        return false;
    }
    return true;
}

bool OwnDirectory::replaceFile(const QString& name, const QByteArray& data, mode_t mode, QString* error) const
{
    error->clear();
    const QString scratch = createScratch(error, data);
    if (scratch.isEmpty())
        return false;
    return publishScratch(scratch, name, mode, error);
}

bool OwnDirectory::readFile(const QString& name, qint64 maxBytes, QByteArray* content) const
{
    content->clear();
    if (!isSafe())
        return false;
    // O_NONBLOCK keeps a FIFO at that name from blocking; O_NOFOLLOW refuses a link.
    const int fd = ::openat(m_fd, QFile::encodeName(name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // Only a regular file of the effective user is read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    char buffer[8192];
    while (ok && content->size() < maxBytes) {
        // At most 8192 bytes per read, the last read cut to what remains below maxBytes; a read of
        // zero bytes ends the loop at end of file.
        const ssize_t n = ::read(fd, buffer, size_t(qMin<qint64>(sizeof buffer, maxBytes - content->size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        content->append(buffer, int(n));
    }
    ::close(fd);
    // On any failure the caller gets an empty buffer, never a partial one.
    if (!ok)
        content->clear();
    return ok;
}

int OwnDirectory::openForAppend(const QString& name, mode_t mode, QString* error) const
{
    if (!isSafe()) {
        *error = m_error;
        return -1;
    }
    const QString path = m_path + QLatin1Char('/') + name;
    const QByteArray local = QFile::encodeName(name);
    const int fd = ::openat(m_fd, local.constData(),
                            O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        const int failure = errno;
        struct stat st;
        // A link at the name is reported as such; any other failure reports the system error.
        if (::fstatat(m_fd, local.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            *error = QStringLiteral("%1 is a symbolic link").arg(path);
        else
            *error = SystemText(failure);
        return -1;
    }
    struct stat st;
    // Checked on the open descriptor: a FIFO, a device or another user's file is closed and
    // refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        *error = QStringLiteral("%1 is not a regular file of this user").arg(path);
        return -1;
    }
    if ((st.st_mode & 07777) != mode)
        ::fchmod(fd, mode);
    // The caller owns the returned descriptor.
    return fd;
}

bool OwnDirectory::removeFile(const QString& name) const
{
    // Flag 0 makes unlinkat remove files only, never directories.
    return isSafe() && ValidName(name) && ::unlinkat(m_fd, QFile::encodeName(name).constData(), 0) == 0;
}

bool OwnDirectory::setFileMode(const QString& name, mode_t mode, QString* error) const
{
    QString ignored;
    // error may be null; the reason then goes into a local string.
    QString& reason = error ? *error : ignored;
    if (!isSafe()) {
        reason = m_error;
        return false;
    }
    // O_NONBLOCK: a FIFO in the file's place must not hold the caller.
    const int fd = ::openat(m_fd, QFile::encodeName(name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = SystemText(errno);  // ELOOP for a link
        return false;
    }
    struct stat st;
    bool done = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    if (!done)
        reason = QStringLiteral("%1/%2 is not a regular file of this user").arg(m_path, name);
    else if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
        reason = SystemText(errno);
        done = false;
    }
    ::close(fd);
    return done;
}

OwnDirectory InstallRoot()
{
    return OwnDirectory::open(VarnikPaths::InstallRoot(), 0755);
}

namespace {

mode_t RootDirectoryMode(const QString& name)
{
    // cfg/ is read by every desktop user's tool; log/ and lock/ are the service's alone.
    return name == QLatin1String("cfg") ? 0755 : 0700;
}

}  // namespace

OwnDirectory RootDirectory(const QString& name, OwnDirectory::Missing missing)
{
    // Only log/ is tightened: an existing log/ at 0750 becomes 0700, while cfg/ and lock/ keep
    // their modes.
    return InstallRoot().sub(name, RootDirectoryMode(name), missing, name == QLatin1String("log"));
}

QString CheckServiceDirectories()
{
    const OwnDirectory root = InstallRoot();
    // An Unsafe root returns its own message; a plain failure gets the path added for context.
    if (root.verdict() == Verdict::Unsafe)
        return root.error();
    if (!root.isSafe())
        return QStringLiteral("cannot open the installation root %1: %2").arg(root.path(), root.error());
    for (const char* name : {"cfg", "log", "lock"}) {
        const QString dir = QString::fromLatin1(name);
        // Missing::Fail creates nothing; a missing subdirectory is Failed, not Unsafe, and is not
        // reported.
        const OwnDirectory sub = root.sub(dir, RootDirectoryMode(dir), OwnDirectory::Missing::Fail);
        if (sub.verdict() == Verdict::Unsafe)
            return sub.error();
    }
    // Empty when the root is usable and no subdirectory is unsafe.
    return QString();
}

}  // namespace FileSafety
