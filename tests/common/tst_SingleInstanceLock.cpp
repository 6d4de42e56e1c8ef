// The single-instance lock: one holder per lock file, released when the holder ends,
// and lock files that prove nothing (links, other owners' files) refused.
#include "RunProgram.h"
#include "SingleInstanceLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using Result = SingleInstanceLock::Result;
Q_DECLARE_METATYPE(SingleInstanceLock::Result)

namespace {

int ModeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

}  // namespace

class TestSingleInstanceLock : public QObject
{
    Q_OBJECT

private slots:
    void oneHolderAtATime()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("lock/program.lock"));
        {
            SingleInstanceLock first(path);
            QCOMPARE(first.tryLock(), Result::Acquired);
            QCOMPARE(first.tryLock(), Result::Acquired);  // asking again changes nothing
            SingleInstanceLock second(path);
            QCOMPARE(second.tryLock(), Result::HeldElsewhere);
            QVERIFY(second.errorString().isEmpty());
        }
        SingleInstanceLock after(path);
        QCOMPARE(after.tryLock(), Result::Acquired);
    }

    void createsPrivateDirectoryAndFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const mode_t oldMask = ::umask(0);  // the modes must not depend on the umask
        SingleInstanceLock lock(dir.filePath(QStringLiteral("a/lock/program.lock")));
        const Result result = lock.tryLock();
        ::umask(oldMask);
        QCOMPARE(result, Result::Acquired);
        QCOMPARE(ModeOf(dir.filePath(QStringLiteral("a/lock"))), 0700);
        QCOMPARE(ModeOf(lock.path()), 0600);
    }

    void existingFileMadePrivate()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("program.lock"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);
        SingleInstanceLock lock(path);
        QCOMPARE(lock.tryLock(), Result::Acquired);
        QCOMPARE(ModeOf(path), 0600);
    }

    // The kernel drops the lock of a process that was killed: nothing stale remains.
    void lockOfAKilledProcessIsFree()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("program.lock"));
        ProgramRunner holder(QStringLiteral("flock"));  // stopped by its pid in the destructor
        // --no-fork: flock becomes the sleep that holds the lock, so the process killed below
        // is the only holder (a forked child would keep a copy of the lock for a moment, and
        // outlive the test).
        QVERIFY(holder.start({QStringLiteral("--exclusive"), QStringLiteral("--no-fork"), path, QStringLiteral("sleep"),
                              QStringLiteral("60")}));
        const pid_t pid = pid_t(holder.pid());
        QVERIFY(pid > 0);
        QVERIFY(QTest::qWaitFor([&] { return SingleInstanceLock(path).tryLock() == Result::HeldElsewhere; }, 5000));

        ::kill(pid, SIGKILL);
        QVERIFY(holder.waitForFinished(5000));
        SingleInstanceLock lock(path);
        QCOMPARE(lock.tryLock(), Result::Acquired);
    }

    // Lock files that somebody else could hold or redirect are refused, and what cannot
    // be a lock file fails: the result is never "another instance runs".
    void untrustedLockFilesRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Result>("expected");
        QTest::newRow("symbolic link") << "link" << Result::Refused;
        QTest::newRow("directory") << "directory" << Result::Failed;
        QTest::newRow("parent is a file") << "parent file" << Result::Failed;
        QTest::newRow("file of another user") << "foreign" << Result::Refused;
        QTest::newRow("directory writable by others") << "open directory" << Result::Refused;
        QTest::newRow("directory a link") << "directory link" << Result::Refused;
    }
    void untrustedLockFilesRefused()
    {
        QFETCH(QString, kind);
        QFETCH(Result, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString path = dir.filePath(QStringLiteral("program.lock"));
        const QString target = dir.filePath(QStringLiteral("target"));
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(target, path));
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == QLatin1String("open directory")) {
            QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("open"))));
            QCOMPARE(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("open"))).constData(), 01777), 0);
            path = dir.filePath(QStringLiteral("open/program.lock"));
        } else if (kind == QLatin1String("directory link")) {
            QVERIFY(QDir().mkdir(target));
            QVERIFY(QFile::link(target, dir.filePath(QStringLiteral("lock"))));
            path = dir.filePath(QStringLiteral("lock/program.lock"));
        } else if (kind == QLatin1String("parent file")) {
            QFile parent(dir.filePath(QStringLiteral("file")));
            QVERIFY(parent.open(QIODevice::WriteOnly));
            path = parent.fileName() + QStringLiteral("/program.lock");
        } else {
            if (::geteuid() != 0)
                QSKIP("handing a file to another user needs root");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        }

        SingleInstanceLock lock(path);
        QCOMPARE(lock.tryLock(), expected);
        QVERIFY(!lock.errorString().isEmpty());
        QVERIFY(!QFileInfo::exists(target) || QDir(target).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSingleInstanceLock)
#include "tst_SingleInstanceLock.moc"
