/*
 * Sets up a throwaway installation root and CUPS directory inside a temporary directory. It points
 * the test process's VARNIK_ROOT and VARNIK_CUPS_DIR at them, after remembering whether and how
 * each was set, so that the destructor can restore or unset them. programEnvironment passes the
 * same two paths to child programs, together with a system bus address that keepOffMachineBus
 * chooses. writeFile puts files in place below root(), and describeCfg lists cfg/ for failure
 * messages.
 */
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

TestRoot::TestRoot()
    : m_dir(QDir::tempPath() + QStringLiteral("/varnik-test-XXXXXX"))
{
    // Both whether a variable is set and its value are kept, so a variable set to an empty string
    // is restored as set instead of being removed.
    m_hadRoot = qEnvironmentVariableIsSet("VARNIK_ROOT");
    m_hadCups = qEnvironmentVariableIsSet("VARNIK_CUPS_DIR");
    m_oldRoot = qgetenv("VARNIK_ROOT");
    m_oldCups = qgetenv("VARNIK_CUPS_DIR");
    // Without a temporary directory the variables stay untouched, and the destructor writes back
    // the same values.
    if (!m_dir.isValid())
        return;
    QDir().mkpath(root());
    // printer-service refuses a root that group or others could write: not left to the umask.
    QFile::setPermissions(root(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                      | QFileDevice::ExeOther);
    // mkpath of cups/ppd also creates cups/ itself.
    QDir().mkpath(cupsDir() + QStringLiteral("ppd"));
    qputenv("VARNIK_ROOT", root().toLocal8Bit());
    qputenv("VARNIK_CUPS_DIR", cupsDir().toLocal8Bit());
}

TestRoot::~TestRoot()
{
    if (m_hadRoot)
        qputenv("VARNIK_ROOT", m_oldRoot);
    else
        qunsetenv("VARNIK_ROOT");
    if (m_hadCups)
        qputenv("VARNIK_CUPS_DIR", m_oldCups);
    else
        qunsetenv("VARNIK_CUPS_DIR");
}

QString TestRoot::root() const
{
    return m_dir.path() + QStringLiteral("/root/");
}

QString TestRoot::cupsDir() const
{
    return m_dir.path() + QStringLiteral("/cups/");
}

QString TestRoot::writeFile(const QString& relativePath, const QByteArray& content) const
{
    const QString path = root() + relativePath;
    // Parent directories are created first, so a path such as cfg/a/b.ini works in a fresh root.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A file that cannot be opened is not written, yet its path is still returned; the caller only
    // notices by reading it back.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    return path;
}

QProcessEnvironment TestRoot::programEnvironment(QProcessEnvironment env) const
{
    env.insert(QStringLiteral("VARNIK_ROOT"), root());
    env.insert(QStringLiteral("VARNIK_CUPS_DIR"), cupsDir());
    keepOffMachineBus(env, root());
    return env;
}

QString TestRoot::describeCfg() const
{
    const QDir cfg(cfgDir());
    if (!cfg.exists())
        return QStringLiteral("cfg/ does not exist");
    QStringList parts;
    const QFileInfoList entries = cfg.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        struct stat st {};
        // lstat reports a symbolic link's own mode rather than its target's. Masking with 07777
        // keeps the permission and special bits, which are printed in octal, e.g. 644.
        const bool known = ::lstat(QFile::encodeName(entry.filePath()).constData(), &st) == 0;
        parts << QStringLiteral("%1 (%2 bytes, mode %3)")
                     .arg(entry.fileName())
                     .arg(entry.size())
                     .arg(known ? QString::number(st.st_mode & 07777, 8) : QStringLiteral("?"));
    }
    QString text = QStringLiteral("cfg/ holds: ") + (parts.isEmpty() ? QStringLiteral("nothing") : parts.join(QStringLiteral(", ")));
    // Only the first 400 bytes of each of these two files are read, trimmed, so a large file
    // cannot flood the message.
    for (const QString& name : {QStringLiteral("service.hb"), QStringLiteral("printerlist.ini")}) {
        QFile file(cfg.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QStringLiteral("\n%1: %2").arg(name, QString::fromUtf8(file.read(400)).trimmed());
    }
    return text;
}

void TestRoot::keepOffMachineBus(QProcessEnvironment& env, const QString& dir)
{
    const QString name = QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS");
    const QString inherited = QProcessEnvironment::systemEnvironment().value(name);
    // An address that differs from the test's inherited one was set on purpose, for instance from
    // a system SessionBus, so it is kept. An absent address or the inherited machine address is
    // replaced.
    if (env.contains(name) && env.value(name) != inherited)
        return;
    // An absolute path, so the address still holds for a child that runs in another working
    // directory.
    env.insert(name, QStringLiteral("unix:path=") + QDir(dir).absoluteFilePath(QStringLiteral("no-system-bus")));
}
