// Safe directories and files: what another user could plant (a link, a directory of
// theirs or one they can write) is never used or followed, and the modes of what is made
// do not depend on the umask.
#include "FileSafety.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using FileSafety::OwnDirectory;
using FileSafety::Verdict;
// Lets Verdict serve as a QTest data column.
Q_DECLARE_METATYPE(FileSafety::Verdict)

namespace {

// Converts a path to the local 8-bit file-name encoding for the POSIX calls.
QByteArray Local(const QString& path)
{
    return QFile::encodeName(path);
}

int ModeOf(const QString& path)
{
    struct stat st;
    // lstat, not stat, so a link gives its own mode rather than its target's. The result keeps the
    // permission and special bits (07777), and is -1 when the path is missing.
    return ::lstat(Local(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Sets the process umask for its lifetime and restores the old one on destruction, even when a
// QVERIFY returns early.
class UmaskGuard
{
public:
    explicit UmaskGuard(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskGuard() { ::umask(m_old); }

private:
    mode_t m_old;
};

}  // namespace

class TestFileSafety : public QObject
{
    Q_OBJECT

private slots:
    void createdWithExactMode_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("mode");
        // Umask 077 would clear 0055 from 0755, and umask 0 would leave 0755 where 0700 is asked;
        // either way the result must be exactly the requested mode.
        QTest::newRow("public under umask 077") << 077 << 0755;
        QTest::newRow("private under umask 0") << 0 << 0700;
        QTest::newRow("public under umask 0") << 0 << 0755;
    }
    void createdWithExactMode()
    {
        QFETCH(int, mask);
        QFETCH(int, mode);
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const UmaskGuard guard{mode_t(mask)};
        // The parent "a" does not exist, so open has to create the whole nested path.
        const OwnDirectory root = OwnDirectory::open(base.filePath(QStringLiteral("a/root")), mode_t(mode));
        QVERIFY2(root.isSafe(), qPrintable(root.error()));
        QCOMPARE(ModeOf(root.path()), mode);
        const OwnDirectory sub = root.sub(QStringLiteral("cfg"), mode_t(mode));
        QVERIFY(sub.isSafe());
        QCOMPARE(ModeOf(sub.path()), mode);
        QString error;
        // The file mode must be exactly 0644 too, whatever the umask.
        QVERIFY(sub.replaceFile(QStringLiteral("file"), "x", 0644, &error));
        QCOMPARE(ModeOf(sub.path() + QStringLiteral("/file")), 0644);
    }

    void plantedDirectoriesRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Verdict>("expected");
        // Links, group- or other-writable directories and another user's directory are Unsafe; a
        // regular file, or a missing entry with Missing::Fail, is Failed.
        QTest::newRow("symbolic link to a directory") << "link" << Verdict::Unsafe;
        QTest::newRow("writable by others") << "open" << Verdict::Unsafe;
        QTest::newRow("writable by the group") << "group" << Verdict::Unsafe;
        QTest::newRow("another user's") << "foreign" << Verdict::Unsafe;
        QTest::newRow("a regular file of this user") << "file" << Verdict::Failed;
        QTest::newRow("missing, not to be made") << "missing" << Verdict::Failed;
    }
    void plantedDirectoriesRefused()
    {
        QFETCH(QString, kind);
        QFETCH(Verdict, expected);
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString path = base.filePath(QStringLiteral("cfg"));
        const QString target = base.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(target));
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(target, path));
        } else if (kind == QLatin1String("open") || kind == QLatin1String("group")) {
            QVERIFY(QDir().mkdir(path));
            // 0757 lets others write, 0775 lets the group write.
            QCOMPARE(::chmod(Local(path).constData(), kind == QLatin1String("open") ? 0757 : 0775), 0);
        } else if (kind == QLatin1String("foreign")) {
            if (::geteuid() != 0)
                QSKIP("handing a directory to another user needs root");
            QVERIFY(QDir().mkdir(path));
            // Hands the directory to a different uid and gid, which needs root.
            QCOMPARE(::chown(Local(path).constData(), 65534, 65534), 0);
        } else if (kind == QLatin1String("file")) {
            QVERIFY(WriteAll(path, "not a directory"));
        }
        const OwnDirectory root = OwnDirectory::open(base.path(), 0700, OwnDirectory::Missing::Fail);
        QVERIFY(root.isSafe());
        const OwnDirectory dir = root.sub(QStringLiteral("cfg"), 0755, OwnDirectory::Missing::Fail);
        QCOMPARE(dir.verdict(), expected);
        QVERIFY(!dir.error().isEmpty());
        // An Unsafe error begins with the offending path.
        if (expected == Verdict::Unsafe)
            QVERIFY2(dir.error().startsWith(path), qPrintable(dir.error()));
        // Nothing written through it either.
        QString error;
        QVERIFY(!dir.replaceFile(QStringLiteral("service.hb"), "x", 0644, &error));
        QVERIFY(!error.isEmpty());
        // The link target stays empty, so nothing was written through the refused directory.
        QVERIFY(QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        // The same by path: the last step of a path is never a link.
        QCOMPARE(OwnDirectory::open(path, 0755, OwnDirectory::Missing::Fail).verdict(), expected);
    }

    // A link where a file is written: replaced (rename) or refused, never followed.
    void linksInPlaceOfFilesNotFollowed_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("replace") << "replace";
        QTest::newRow("append") << "append";
        QTest::newRow("set mode") << "mode";
    }
    void linksInPlaceOfFilesNotFollowed()
    {
        QFETCH(QString, operation);
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString secret = base.filePath(QStringLiteral("secret"));
        QVERIFY(WriteAll(secret, "secret"));
        QCOMPARE(::chmod(Local(secret).constData(), 0600), 0);
        const OwnDirectory dir = OwnDirectory::open(base.filePath(QStringLiteral("cfg")), 0755);
        QVERIFY(dir.isSafe());
        const QString link = dir.path() + QStringLiteral("/name");
        // A link named "name" inside cfg points at the 0600 secret file outside it.
        QVERIFY(QFile::link(secret, link));

        QString error;
        if (operation == QLatin1String("replace")) {
            QVERIFY(dir.replaceFile(QStringLiteral("name"), "new", 0644, &error));
            // Replacing renames over the link itself, so "name" becomes a regular file holding the
            // new data.
            QVERIFY(!QFileInfo(link).isSymLink());
            QCOMPARE(ReadAll(link), QByteArray("new"));
        } else if (operation == QLatin1String("append")) {
            // Appending returns -1 and says the entry is a link.
            QCOMPARE(dir.openForAppend(QStringLiteral("name"), 0600, &error), -1);
            QVERIFY2(error.contains(QStringLiteral("link")), qPrintable(error));
        } else {
            QVERIFY(!dir.setFileMode(QStringLiteral("name"), 0644, &error));
        }
        QCOMPARE(ReadAll(secret), QByteArray("secret"));
        // The secret keeps both its content and its 0600 mode.
        QCOMPARE(ModeOf(secret), 0600);
        // No scratch file is left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".publish-")),
                 QStringList());
    }

    void appendRefusesAnotherUsersFile()
    {
        if (::geteuid() != 0)
            QSKIP("handing a file to another user needs root");
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const OwnDirectory dir = OwnDirectory::open(base.path(), 0700, OwnDirectory::Missing::Fail);
        const QString path = base.filePath(QStringLiteral("log"));
        QVERIFY(WriteAll(path, "theirs"));
        // The existing log file now belongs to another uid and gid, and appending to it is
        // refused.
        QCOMPARE(::chown(Local(path).constData(), 65534, 65534), 0);
        QString error;
        QCOMPARE(dir.openForAppend(QStringLiteral("log"), 0600, &error), -1);
        QCOMPARE(ReadAll(path), QByteArray("theirs"));
    }

    // An existing private directory that allows too much is narrowed when asked, on the
    // open directory; a file opened for appending gets its mode likewise.
    void tightenedOnTheDescriptor()
    {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString path = base.filePath(QStringLiteral("log"));
        QVERIFY(QDir().mkdir(path));
        QCOMPARE(::chmod(Local(path).constData(), 0755), 0);
        // The fourth argument asks for an existing directory whose mode allows more than 0700 to
        // be narrowed.
        const OwnDirectory dir = OwnDirectory::open(path, 0700, OwnDirectory::Missing::Fail, true);
        QVERIFY(dir.isSafe());
        QCOMPARE(ModeOf(path), 0700);
        QVERIFY(WriteAll(path + QStringLiteral("/f.log"), "old\n"));
        QCOMPARE(::chmod(Local(path + QStringLiteral("/f.log")).constData(), 0644), 0);
        QString error;
        // The file already exists with mode 0644; opening it for append keeps its content and sets
        // the mode to 0600.
        const int fd = dir.openForAppend(QStringLiteral("f.log"), 0600, &error);
        QVERIFY2(fd >= 0, qPrintable(error));
        QCOMPARE(::write(fd, "new\n", 4), ssize_t(4));
        ::close(fd);
        QCOMPARE(ModeOf(path + QStringLiteral("/f.log")), 0600);
        // The old line survives, so append did not truncate.
        QCOMPARE(ReadAll(path + QStringLiteral("/f.log")), QByteArray("old\nnew\n"));
    }
};

QTEST_GUILESS_MAIN(TestFileSafety)
#include "tst_FileSafety.moc"
