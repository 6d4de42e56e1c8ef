// A private D-Bus session bus for one test: its own dbus-daemon with a configuration
// of its own (no activatable services, so nothing else is ever started on it),
// listening in a temporary directory. Stopped by its pid on destruction.
#pragma once

#include "RunProgram.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

class SessionBus
{
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool isValid() const { return !m_address.isEmpty(); }
    QString error() const { return m_error; }
    // The address to connect to, as DBUS_SESSION_BUS_ADDRESS takes it.
    QString address() const { return m_address; }
    // env with DBUS_SESSION_BUS_ADDRESS pointing at this bus.
    QProcessEnvironment environment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const;

private:
    QTemporaryDir m_dir;
    ProgramRunner m_daemon{QStringLiteral("dbus-daemon")};
    QString m_address;
    QString m_error;
};
