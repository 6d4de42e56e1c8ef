/*
 * Brings up a private dbus-daemon for one test. The constructor writes a bus configuration into a
 * temporary directory, starts the daemon with it, and reads the address the daemon prints. Any
 * failing step stores a message in m_error and returns early, leaving m_address empty, which
 * isValid() then reports. Programs reach the bus through environment(), which sets the variable
 * that variable() picks for the bus kind.
 */
#include "SessionBus.h"

#include "RunProgram.h"

#include <QDeadlineTimer>
#include <QFile>

SessionBus::SessionBus(Kind kind)
    : m_kind(kind)
{
    const bool system = kind == Kind::System;
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return;
    }
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = file.errorString();
        return;
    }
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n");
    if (system) {
        file.write("  <type>system</type>\n"
                   "  <listen>unix:path=");
        // A system bus listens on one fixed socket path, while a session bus lets the daemon
        // create a socket in the directory. Both paths are HTML-escaped because they sit inside
        // XML text.
        file.write(m_dir.filePath(QStringLiteral("sysbus")).toHtmlEscaped().toUtf8());
    } else {
        file.write("  <type>session</type>\n"
                   "  <listen>unix:dir=");
        file.write(m_dir.path().toHtmlEscaped().toUtf8());
    }
    file.write("</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n");
    if (system)
        file.write("    <allow user=\"*\"/>\n");
    file.write("    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n");
    file.close();
    if (system) {
        // QTemporaryDir creates its directory readable only by its owner, so others get search and
        // read access here to reach the socket.
        QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFileDevice::ReadOther
                                                | QFileDevice::ExeOther | QFileDevice::ExeGroup);
    }

    // The daemon complains about resource limits it may not raise; that is harmless.
    m_daemon.setChannelMode(QProcess::SeparateChannels);
    m_daemon.setErrorFile(QProcess::nullDevice());
    // --print-address=1 makes the daemon write its address on standard output, which is read
    // below. --nofork keeps the daemon itself as the child whose pid ProgramRunner holds.
    if (!m_daemon.start({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                         QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")})) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return;
    }
    QProcess& daemon = m_daemon.process();
    const QDeadlineTimer deadline(5000);
    // Waits up to 5 seconds for one complete line, and gives up earlier if the daemon exits.
    while (!daemon.canReadLine() && !deadline.hasExpired() && daemon.state() == QProcess::Running)
        daemon.waitForReadyRead(100);
    if (!daemon.canReadLine()) {
        m_error = QStringLiteral("dbus-daemon printed no address");
        // Stopped here so a daemon that gave no address does not outlive the failed setup.
        m_daemon.stop(2000);
        return;
    }
    // trimmed() drops the line's newline, which would otherwise end up inside the environment
    // variable.
    m_address = QString::fromUtf8(daemon.readLine()).trimmed();
}

SessionBus::~SessionBus()
{
    stop();
}

void SessionBus::stop()
{
    m_daemon.stop(3000);
}

QString SessionBus::variable() const
{
    return m_kind == Kind::System ? QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS")
                                  : QStringLiteral("DBUS_SESSION_BUS_ADDRESS");
}

QProcessEnvironment SessionBus::environment(QProcessEnvironment env) const
{
    env.insert(variable(), m_address);
    return env;
}
