// A private D-Bus session bus for one test: its own dbus-daemon with a configuration
// of its own (no activatable services, so nothing else is ever started on it),
// listening in a temporary directory. Stopped by its pid on destruction.
// As a private system bus it lets every user connect (the CUPS scheduler's notifier runs
// as lp), and its directory is searchable by every user.
#pragma once

#include "RunProgram.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

class SessionBus
{
public:
    enum class Kind
    {
        Session,
        System
    };

    explicit SessionBus(Kind kind = Kind::Session);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool isValid() const { return !m_address.isEmpty(); }
    QString error() const { return m_error; }
    // The address to connect to, as DBUS_SESSION_BUS_ADDRESS (DBUS_SYSTEM_BUS_ADDRESS)
    // takes it.
    QString address() const { return m_address; }
    // DBUS_SESSION_BUS_ADDRESS, or DBUS_SYSTEM_BUS_ADDRESS for a system bus.
    QString variable() const;
    // env with the bus's variable pointing at this bus.
    QProcessEnvironment environment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const;
    // Stops the daemon by its pid now (the bus goes away under its clients).
    void stop();

private:
    Kind m_kind;
    QTemporaryDir m_dir;
    ProgramRunner m_daemon{QStringLiteral("dbus-daemon")};
    QString m_address;
    QString m_error;
};
