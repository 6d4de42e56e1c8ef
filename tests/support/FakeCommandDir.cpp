#include "FakeCommandDir.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>

// QTemporaryDir replaces the XXXXXX tail with a unique suffix; if creation fails, isValid() is
// false and every later write into the directory fails.
FakeCommandDir::FakeCommandDir()
    : m_dir(QDir::tempPath() + QStringLiteral("/varnik-fakebin-XXXXXX"))
{
}

bool FakeCommandDir::addCommand(const QString& name, const QByteArray& output, int exitCode)
{
    // The answer file is written before the script, so the first run already finds it; a failure
    // here is not reported, and cat then prints nothing.
    setOutput(name, output);
    // The script never evaluates its arguments: printf writes each one verbatim.
    // Only shell built-ins and absolute paths: the PATH it runs with may hold nothing else.
    const QByteArray script = QByteArrayLiteral("#!/bin/sh\n"
                                                "dir=${0%/*}\n"
                                                "name=${0##*/}\n"
                                                "printf '%s\\0' \"$@\" >> \"$dir/$name.calls\"\n"
                                                "printf '\\036' >> \"$dir/$name.calls\"\n"
                                                "/bin/cat \"$dir/$name.out\" 2>/dev/null\n"
                                                "exit ")
        + QByteArray::number(exitCode) + '\n';
    // The script carries exactly the command's name, so $0 yields both the directory and the name
    // it uses to find name.out and name.calls.
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(script);
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                               | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                               | QFileDevice::ExeOther);
}

void FakeCommandDir::setOutput(const QString& name, const QByteArray& output)
{
    // Written aside and renamed, so a running stand-in never prints half an answer.
    const QString target = m_dir.filePath(name + QStringLiteral(".out"));
    const QString temporary = target + QStringLiteral(".new");
    QFile file(temporary);
    // If the temporary file cannot be opened, the previous answer stays in place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(output);
    file.close();
    ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData());
}

bool FakeCommandDir::linkSystemCommand(const QString& name)
{
    const QString real = QStandardPaths::findExecutable(name);
    // Fails when the program is not on the current PATH or when a file of that name already exists
    // in the directory.
    return !real.isEmpty() && QFile::link(real, m_dir.filePath(name));
}

QList<QStringList> FakeCommandDir::calls(const QString& name) const
{
    QFile file(m_dir.filePath(name + QStringLiteral(".calls")));
    QList<QStringList> result;
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // A call with arguments a and b is stored as a, NUL, b, NUL, then one 0x1E byte, so this split
    // yields one record per call; the empty piece after the last separator is skipped.
    const QList<QByteArray> records = file.readAll().split('\036');
    for (const QByteArray& record : records) {
        if (record.isEmpty())
            continue;
        QStringList arguments;
        // Splitting a NUL b NUL gives a, b and a trailing empty piece, which the loop leaves out;
        // printf with no arguments still writes one NUL, so an argumentless call comes back as a
        // list holding one empty string.
        const QList<QByteArray> parts = record.split('\0');
        for (int i = 0; i + 1 < parts.size(); ++i)  // each argument ends with a NUL
            arguments << QString::fromLocal8Bit(parts.at(i));
        result << arguments;
    }
    return result;
}

bool FakeCommandDir::sawArgument(const QString& name, const QString& argument) const
{
    const QList<QStringList> all = calls(name);
    for (const QStringList& arguments : all) {
        if (arguments.contains(argument))
            return true;
    }
    return false;
}

QString FakeCommandDir::searchPath(bool keepSystemPath) const
{
    if (!keepSystemPath)
        return path();
    // With keepSystemPath the inherited PATH follows, or /usr/bin:/bin when PATH is unset.
    return path() + QLatin1Char(':') + qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin"));
}

QProcessEnvironment FakeCommandDir::environment(const QProcessEnvironment& base, bool keepSystemPath) const
{
    QProcessEnvironment env = base;
    // Only PATH changes; every other variable of base passes through unchanged.
    env.insert(QStringLiteral("PATH"), searchPath(keepSystemPath));
    return env;
}
