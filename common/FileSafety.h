// Directories and files that a program writes, handled so that no other local user can
// redirect a write: a directory is used only when it is a real directory (never a link)
// owned by this process's user and writable by nobody else, files are opened without
// following links, and modes are set on open descriptors, never by path. Modes of what
// is created are exactly the ones asked for, whatever the caller's umask.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace FileSafety {

enum class Verdict
{
    Safe,    // a directory of this user that nobody else can write
    Unsafe,  // a link, or something another user owns or can write: never used
    Failed   // missing or unusable for an ordinary reason (errno text in the error)
};

// An open directory checked as safe, or the reason why it could not be had.
class OwnDirectory
{
public:
    // How a missing directory is handled.
    enum class Missing
    {
        Create,  // created with exactly the mode given (missing parents as mkpath makes them)
        Fail     // Verdict::Failed with ENOENT
    };

    OwnDirectory() = default;
    ~OwnDirectory();
    OwnDirectory(OwnDirectory&& other) noexcept;
    OwnDirectory& operator=(OwnDirectory&& other) noexcept;
    OwnDirectory(const OwnDirectory&) = delete;
    OwnDirectory& operator=(const OwnDirectory&) = delete;

    // Opens path (its last component never through a link) and checks it. mode is the
    // mode of a directory made here; with tighten, an existing one of this user that
    // allows more than mode is narrowed to it.
    static OwnDirectory open(const QString& path, mode_t mode, Missing missing = Missing::Create,
                             bool tighten = false);
    // The directory name inside this one, opened and checked alike.
    OwnDirectory sub(const QString& name, mode_t mode, Missing missing = Missing::Create,
                     bool tighten = false) const;

    bool isSafe() const { return m_verdict == Verdict::Safe; }
    Verdict verdict() const { return m_verdict; }
    QString path() const { return m_path; }  // without a trailing slash
    int fd() const { return m_fd; }
    // Why it is not safe: "<path> is ..." for an unsafe one, the system's text otherwise.
    QString error() const { return m_error; }

    // Replaces name with data in one step (scratch file here, then rename), the new file
    // with exactly mode. A link in name's place is replaced, never followed.
    bool replaceFile(const QString& name, const QByteArray& data, mode_t mode, QString* error) const;
    // Creates a scratch file ".publish-XXXXXX" of this user (mode 0600) holding content,
    // for a writer that needs a path; its name, or empty and *error.
    QString createScratch(QString* error, const QByteArray& content = QByteArray()) const;
    // The first maxBytes of the regular file name of this user; false for a link, a file of
    // another user, something else than a regular file, or a missing one.
    bool readFile(const QString& name, qint64 maxBytes, QByteArray* content) const;
    // Renames scratch onto name after giving it mode; the scratch is removed on failure.
    bool publishScratch(const QString& scratch, const QString& name, mode_t mode, QString* error) const;
    // Opens name for appending, created with mode when missing; a link, a file that is not
    // regular or one of another user is refused. The descriptor (close it), or -1 and *error.
    int openForAppend(const QString& name, mode_t mode, QString* error) const;
    // Removes the entry name (a link itself, never what it points to); false when it could not.
    bool removeFile(const QString& name) const;
    // Gives the regular file name of this user the mode; false (and nothing changed) for
    // a link, a file of another user or a missing one.
    bool setFileMode(const QString& name, mode_t mode, QString* error = nullptr) const;

private:
    OwnDirectory(int fd, QString path, Verdict verdict, QString error);
    static OwnDirectory openAt(int parentFd, const QString& parentPath, const QString& name, mode_t mode,
                               Missing missing, bool tighten);

    int m_fd = -1;
    QString m_path;
    Verdict m_verdict = Verdict::Failed;
    QString m_error;
};

// The installation root (created when missing, mode 0755), checked.
OwnDirectory InstallRoot();
// A directory of the installation root: cfg (0755), log (0700, narrowed when wider),
// lock (0700). The root is checked on every call as well.
OwnDirectory RootDirectory(const QString& name, OwnDirectory::Missing missing = OwnDirectory::Missing::Create);

// The service's check at start: the installation root and, where they exist, its cfg/,
// log/ and lock/ must be safe. Empty when they are; otherwise the reason to refuse.
QString CheckServiceDirectories();

}  // namespace FileSafety
