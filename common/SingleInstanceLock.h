// Single-instance lock of a program: an exclusive flock() on a lock file that only its
// owner can open. The kernel drops the lock when the holder ends, however it ends, so
// a crash leaves nothing stale, and no process of another user (whatever it is called)
// can hold it.
#pragma once

#include <QString>

class SingleInstanceLock
{
public:
    enum class Result
    {
        Acquired,       // this process is the instance
        HeldElsewhere,  // another process holds the lock: a second instance
        Refused,        // the lock file or its directory is a link, or another user owns or can
                        // write it: somebody else could hold or fake the lock (see errorString())
        Failed          // no lock could be taken (see errorString()); nothing is known
    };

    // The lock file's directory is created (mode 0700) when missing; an existing one must be
    // a directory of this user that nobody else can write.
    explicit SingleInstanceLock(const QString& lockFile);
    // Releases the lock.
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Creates the file (mode 0600) or opens it, refusing a symbolic link or a file of
    // another owner, and takes the lock without waiting. Held until destruction. A
    // failure is logged; the caller then runs as if it were the only instance. A refusal
    // is logged too; the caller should not run.
    Result tryLock();

    QString path() const { return m_path; }
    QString errorString() const { return m_error; }

private:
    Result Acquire();

    QString m_path;
    QString m_error;
    int m_fd = -1;
};
