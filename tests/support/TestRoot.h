// A temporary installation root and CUPS directory for one test, set through
// VARNIK_ROOT and VARNIK_CUPS_DIR for the test process and the programs it starts.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

class TestRoot
{
public:
    TestRoot();
    ~TestRoot();

    bool isValid() const { return m_dir.isValid(); }
    QString root() const;      // with trailing slash
    QString cupsDir() const;   // with trailing slash
    QString cfgDir() const { return root() + QStringLiteral("cfg/"); }

    // env with VARNIK_ROOT and VARNIK_CUPS_DIR naming this root, for a program under test;
    // the machine's system bus is kept out of its reach (see keepOffMachineBus).
    QProcessEnvironment programEnvironment(
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const;
    // Unless env names a system bus of the test's own (DBUS_SYSTEM_BUS_ADDRESS other than
    // the test process's), points it at a socket in dir where no bus answers: a program
    // under test must not hear the machine's bus, nor the signals of other runs' schedulers.
    static void keepOffMachineBus(QProcessEnvironment& env, const QString& dir);

    // Writes a file below the root (parents created); returns its path.
    QString writeFile(const QString& relativePath, const QByteArray& content) const;

    // What cfg/ holds now, for the message of a check that waited in vain: each entry
    // with its size and mode, the heartbeat's text and the list file's first lines.
    QString describeCfg() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldRoot;
    QByteArray m_oldCups;
    bool m_hadRoot = false;
    bool m_hadCups = false;
};
