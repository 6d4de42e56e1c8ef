// A directory of stand-in command-line programs put in front of PATH for the programs
// under test. Each stand-in records every call (one record per call, the arguments
// separated by NUL bytes) and prints a canned answer that the test can change at any
// time. The recorded arguments show exactly what the caller passed, with no shell
// in between.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class FakeCommandDir
{
public:
    FakeCommandDir();

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }

    // Installs the stand-in `name`; it prints `output` on standard output and exits
    // with `exitCode`.
    bool addCommand(const QString& name, const QByteArray& output = QByteArray(), int exitCode = 0);
    void setOutput(const QString& name, const QByteArray& output);
    // Makes the real system program `name` reachable from this directory.
    bool linkSystemCommand(const QString& name);

    // Every recorded call of `name`, each as its argument list.
    QList<QStringList> calls(const QString& name) const;
    // True when some call of `name` had `argument` as one whole argument.
    bool sawArgument(const QString& name, const QString& argument) const;

    // PATH with this directory first, or with this directory alone (then only the
    // stand-ins and the linked system programs are reachable).
    QString searchPath(bool keepSystemPath = true) const;
    // `base` with PATH replaced by searchPath().
    QProcessEnvironment environment(const QProcessEnvironment& base, bool keepSystemPath = true) const;

private:
    QTemporaryDir m_dir;
};
