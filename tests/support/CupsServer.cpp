/*
 * Runs a private cupsd for one test, writing its configuration from templates in the source tree
 * into the server root, while its spool, logs, socket, backends and PPD sources go into a
 * temporary directory. start() picks a free loopback port, writes the configuration, launches
 * cupsd in the foreground and polls lpstat -r until it answers, retrying with a new port up to
 * three times. Every client call (lpstat, lpadmin, lp, cancel) runs with CUPS_SERVER naming the
 * socket in the C locale, so start() must come before addQueue, submitJob and runClient. stop()
 * runs at each start and in the destructor, which also restores CUPS_SERVER if
 * applyToProcessEnvironment changed it.
 */
#include "CupsServer.h"

#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Owner rwx, group and others r-x: enough for the scheduler's lp user to enter and read.
const QFileDevice::Permissions kOpenDir = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
    | QFileDevice::ExeOther;

// A TCP port on 127.0.0.1 that nothing listens on right now.
int freePort()
{
    // Binds port 0 of the loopback address so the kernel assigns one, then closes the socket;
    // returns 0 on any failure, and the port is free only until someone else binds it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    ::close(fd);
    return port;
}

// Without perms the file keeps its default permissions; a short write counts as failure.
bool writeText(const QString& path, const QByteArray& text, QFileDevice::Permissions perms = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    file.close();
    return perms ? QFile::setPermissions(path, perms) : true;
}

// The backend runs as user lp: every directory on the way to what it reads must be
// searchable by others. Opens dir and its parents below the temporary directory.
void openPathForOthers(const QString& dir)
{
    // Canonical paths, so that a temporary directory reached through a symlink still compares
    // equal.
    const QString tmp = QDir(QDir::tempPath()).canonicalPath();
    QDir d(QDir(dir).canonicalPath());
    // Stops at the temporary directory itself, so it and everything above it are never changed; a
    // dir outside it is left untouched.
    while (!d.isRoot() && d.path() != tmp && d.path().startsWith(tmp + QLatin1Char('/'))) {
        QFile::setPermissions(d.path(), QFile::permissions(d.path()) | QFileDevice::ReadOther
                                            | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                            | QFileDevice::ExeGroup);
        // cdUp fails at the root or on a vanished parent; the loop then ends.
        if (!d.cdUp())
            break;
    }
}

// A file of the private scheduler's configuration (scripts/lib/private-cups/); empty when
// it cannot be read.
QByteArray configTemplate(const char* name)
{
    QFile file(QStringLiteral(VARNIK_SOURCE_DIR "/scripts/lib/private-cups/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// QTemporaryDir replaces XXXXXX with a unique name and removes the directory when the server is
// destroyed.
CupsServer::CupsServer(const QString& serverRoot)
    : m_serverRoot(QDir(serverRoot).absolutePath()),
      m_dir(QDir::tempPath() + QStringLiteral("/varnik-cups-XXXXXX"))
{
}

CupsServer::~CupsServer()
{
    // cupsd is stopped before CUPS_SERVER is put back.
    stop();
    if (m_appliedEnvironment) {
        if (m_hadCupsServer)
            qputenv("CUPS_SERVER", m_oldCupsServer);
        else
            qunsetenv("CUPS_SERVER");
    }
}

QString CupsServer::socketPath() const
{
    return m_dir.path() + QStringLiteral("/run/cups.sock");
}

QString CupsServer::printersConf() const
{
    return m_serverRoot + QStringLiteral("/printers.conf");
}

QString CupsServer::ppdPath(const QString& queue) const
{
    return m_serverRoot + QStringLiteral("/ppd/") + queue + QStringLiteral(".ppd");
}

QString CupsServer::usbHoldFlag() const
{
    return m_dir.path() + QStringLiteral("/hold/usb-printing");
}

// The usb script checks the flag every 0.2 s, so clearing it releases held jobs within about that
// time.
void CupsServer::setUsbHold(bool hold) const
{
    if (hold)
        writeText(usbHoldFlag(), "hold\n");
    else
        QFile::remove(usbHoldFlag());
}

QByteArray CupsServer::errorLog() const
{
    QFile file(m_dir.path() + QStringLiteral("/log/error_log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool CupsServer::writeConfiguration()
{
    const QString d = m_dir.path();
    // mkpath also creates missing parents; failures show up later when files cannot be written.
    for (const char* sub : {"bin", "bin/backend", "spool", "spool/tmp", "cache", "run", "log", "hold", "ppd-src"})
        QDir().mkpath(d + QLatin1Char('/') + QLatin1String(sub));
    QDir().mkpath(m_serverRoot + QStringLiteral("/ppd"));
    for (const char* sub : {"", "/bin", "/bin/backend", "/hold"})
        QFile::setPermissions(d + QLatin1String(sub), kOpenDir);
    openPathForOthers(m_serverRoot);

    // Links the system's helper directories into the private bin tree; links left from an earlier
    // attempt are kept, so a retry of startOnce does not fail on them.
    for (const char* sub : {"filter", "daemon", "cgi-bin", "notifier", "monitor", "driver"}) {
        const QString link = d + QStringLiteral("/bin/") + QLatin1String(sub);
        if (!QFileInfo::exists(link))
            QFile::link(QStringLiteral("/usr/lib/cups/") + QLatin1String(sub), link);
    }
    const QString socketBackend = d + QStringLiteral("/bin/backend/socket");
    if (!QFileInfo::exists(socketBackend))
        QFile::link(QStringLiteral("/usr/lib/cups/backend/socket"), socketBackend);

    // usb backend: no device discovery; holds each job while the flag file exists.
    const QByteArray usbBackend =
        "#!/bin/sh\n"
        "[ $# -eq 0 ] && exit 0\n"
        "flag='" + usbHoldFlag().toUtf8() + "'\n"
        "if [ $# -ge 6 ]; then cat \"$6\" > /dev/null; else cat > /dev/null; fi\n"
        "n=0\n"
        "while [ -e \"$flag\" ]; do\n"
        "  [ $((n % 5)) -eq 0 ] && echo \"INFO: printing\" >&2\n"
        "  n=$((n + 1))\n"
        "  sleep 0.2\n"
        "done\n"
        "exit 0\n";
    // The script ignores a call with no arguments, drains the job from its sixth argument or from
    // stdin, and prints a progress line every fifth pass, about once a second, while the flag
    // exists.
    if (!writeText(d + QStringLiteral("/bin/backend/usb"), usbBackend, kOpenDir))
        return false;

    // cupsd always lets local clients in by address; a user nobody can be refuses everybody.
    QByteArray refused;
    // With no refused operations the placeholder is replaced by nothing.
    if (!m_refused.isEmpty()) {
        refused = "  <Limit " + m_refused.join(QLatin1Char(' ')).toUtf8() + ">\n"
                  "    AuthType Basic\n"
                  "    Require user varnik-no-such-user\n"
                  "    Order deny,allow\n"
                  "  </Limit>";
    }
    // The configuration the shell helper scripts/lib/private-cups.sh writes as well; the
    // scheduler's log says more than there, for diagnosing a failed test.
    QByteArray files = configTemplate("cups-files.conf")
                           .replace("@SERVER_ROOT@", m_serverRoot.toUtf8())
                           .replace("@DIR@", d.toUtf8());
    if (!m_systemBus.isEmpty())
        files += "SetEnv DBUS_SYSTEM_BUS_ADDRESS " + m_systemBus.toUtf8() + '\n';
    // The appended LogLevel line makes conf non-empty even when the template is missing, hence the
    // check for "Listen" below instead of isEmpty.
    const QByteArray conf = configTemplate("cupsd.conf")
                                .replace("@PORT@", QByteArray::number(m_port))
                                .replace("@SOCKET@", socketPath().toUtf8())
                                .replace("@POLICY_LIMITS@", refused)
                            + "LogLevel info\n";
    const QByteArray snmp = configTemplate("snmp.conf");
    return !files.isEmpty() && !snmp.isEmpty() && conf.contains("Listen")
        && writeText(m_serverRoot + QStringLiteral("/cups-files.conf"), files)
        && writeText(m_serverRoot + QStringLiteral("/cupsd.conf"), conf)
        && writeText(m_serverRoot + QStringLiteral("/snmp.conf"), snmp);
}

bool CupsServer::start(int deadlineMs)
{
    // Any earlier cupsd is stopped first, so start can be called again.
    stop();
    m_lastError.clear();
    if (!m_dir.isValid()) {
        m_lastError = QStringLiteral("cannot create a temporary directory");
        return false;
    }
    // A port found free may be taken before cupsd binds it: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (startOnce(deadlineMs))
            return true;
    }
    return false;
}

bool CupsServer::startOnce(int deadlineMs)
{
    // Each attempt takes a fresh port and rewrites the configuration with it.
    m_port = freePort();
    if (m_port == 0 || !writeConfiguration()) {
        m_lastError = QStringLiteral("cannot prepare the scheduler's files");
        return false;
    }
    // A socket file left by an earlier run is removed before cupsd binds a new one.
    QFile::remove(socketPath());
    m_cupsd.setOutputFile(m_dir.path() + QStringLiteral("/log/cupsd.out"));
    // -f keeps cupsd in the foreground so that the runner owns its process; -c and -s name the two
    // files written above.
    if (!m_cupsd.start({QStringLiteral("-f"), QStringLiteral("-c"), m_serverRoot + QStringLiteral("/cupsd.conf"),
                        QStringLiteral("-s"), m_serverRoot + QStringLiteral("/cups-files.conf")})) {
        m_lastError = QStringLiteral("cannot start cupsd: %1").arg(m_cupsd.errorString());
        return false;
    }
    // lpstat -r exits 0 either way; only its text tells.
    const bool up = waitFor(
        [&] {
            // Ends the wait early when cupsd has died; the check after the loop then fails the
            // attempt.
            if (!m_cupsd.isRunning())
                return true;
            // Each probe can itself take up to 5 s of the deadline.
            return runClient(QStringLiteral("lpstat"), {QStringLiteral("-r")}, 5000)
                .out.contains("scheduler is running");
        },
        deadlineMs, 50);
    if (up && m_cupsd.isRunning())
        return true;
    // Only the last 2000 bytes of the error log go into the message.
    m_lastError = QStringLiteral("cupsd did not come up: %1").arg(QString::fromLocal8Bit(errorLog().right(2000)));
    stop();
    return false;
}

void CupsServer::stop()
{
    // cupsd stops its jobs and backends before it exits.
    m_cupsd.stop(10000);
}

bool CupsServer::isRunning() const
{
    return m_cupsd.isRunning();
}

// Scans /proc for processes whose parent is cupsd; empty when cupsd is not running.
QList<qint64> CupsServer::childPids(const QByteArray& part) const
{
    QList<qint64> pids;
    const qint64 parent = pid();
    if (parent <= 0)
        return pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(child));
        // Processes that exit between the listing and the open are skipped.
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the command name may hold spaces and parentheses.
        const QByteArray text = stat.readAll();
        // Skips past the last ") " so that fields start at the state; e.g. "123 (cups notifier) S
        // 45 ..." gives "S", "45", ..., so field 1 is the parent pid 45.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == parent && cmdline.readAll().contains(part))
            pids.append(child);
    }
    return pids;
}

qint64 CupsServer::pid() const
{
    return m_cupsd.isRunning() ? m_cupsd.pid() : 0;
}

QProcessEnvironment CupsServer::clientEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CUPS_SERVER"), socketPath());
    return env;
}

void CupsServer::applyToProcessEnvironment()
{
    // Saves the original value only on the first call, so repeated calls still restore what the
    // process had before.
    if (!m_appliedEnvironment) {
        m_hadCupsServer = qEnvironmentVariableIsSet("CUPS_SERVER");
        m_oldCupsServer = qgetenv("CUPS_SERVER");
        m_appliedEnvironment = true;
    }
    qputenv("CUPS_SERVER", QFile::encodeName(socketPath()));
}

ProgramResult CupsServer::runClient(const QString& program, const QStringList& args, int timeoutMs) const
{
    QProcessEnvironment env = clientEnvironment();
    // The C locale keeps client texts such as "scheduler is running" and "request id is" in the
    // form this code matches.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    return runProgram(program, args, timeoutMs, env);
}

QByteArray CupsServer::ppdText(const QString& modelName)
{
    // PPD strings end at a double quote; control characters have no place in them.
    QString model;
    // Drops double quotes and control characters; e.g. the model name A "B" becomes A B.
    for (const QChar c : modelName)
        if (c != QLatin1Char('"') && c.unicode() >= 0x20)
            model += c;
    // The template the private-scheduler shell helper uses as well.
    QFile source(QStringLiteral(VARNIK_SOURCE_DIR "/scripts/lib/queue-template.ppd"));
    if (!source.open(QIODevice::ReadOnly))
        return QByteArray();
    return source.readAll().replace("@MODEL@", model.toUtf8());
}

bool CupsServer::writePpd(const QString& path, const QString& modelName)
{
    const QByteArray ppd = ppdText(modelName);
    return !ppd.isEmpty() && writeText(path, ppd);
}

bool CupsServer::addQueue(const QString& name, const QString& deviceUri, const QString& modelName)
{
    // The counter gives each queue's PPD its own file, even when a name is reused.
    const QString ppd = m_dir.path() + QStringLiteral("/ppd-src/queue%1.ppd").arg(++m_ppdCounter);
    if (!writePpd(ppd, modelName)) {
        m_lastError = QStringLiteral("cannot write %1").arg(ppd);
        return false;
    }
    // -E enables the queue and makes it accept jobs.
    const ProgramResult r = runClient(QStringLiteral("lpadmin"),
                                      {QStringLiteral("-p"), name, QStringLiteral("-v"), deviceUri,
                                       QStringLiteral("-P"), ppd, QStringLiteral("-E")});
    if (!r.ok()) {
        m_lastError = QStringLiteral("lpadmin failed (%1): %2").arg(r.exitCode).arg(QString::fromLocal8Bit(r.err));
        return false;
    }
    return true;
}

bool CupsServer::removeQueue(const QString& name)
{
    const ProgramResult r = runClient(QStringLiteral("lpadmin"), {QStringLiteral("-x"), name});
    if (!r.ok())
        m_lastError = QStringLiteral("lpadmin -x failed: %1").arg(QString::fromLocal8Bit(r.err));
    return r.ok();
}

int CupsServer::submitJob(const QString& queue, const QByteArray& data, const QString& title, const QString& user)
{
    QProcessEnvironment env = clientEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    QString program = QStringLiteral("lp");
    QStringList args{QStringLiteral("-d"), queue, QStringLiteral("-t"), title, QStringLiteral("-o"), QStringLiteral("raw")};
    // For a user the command becomes "runuser -u user -- lp -d queue ...", talking to the
    // scheduler over TCP on the port chosen at start.
    if (!user.isEmpty()) {
        env.insert(QStringLiteral("CUPS_SERVER"), QStringLiteral("127.0.0.1:%1").arg(m_port));
        args.prepend(program);
        args = QStringList{QStringLiteral("-u"), user, QStringLiteral("--")} + args;
        program = QStringLiteral("runuser");
    }
    const ProgramResult r = runProgram(program, args, 15000, env, data);
    // "request id is QUEUE-ID (1 file(s))"; the queue name may itself hold '-'.
    static const QRegularExpression re(QStringLiteral("request id is .*-(\\d+) \\("));
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(r.out));
    if (!r.ok() || !m.hasMatch()) {
        m_lastError = QStringLiteral("lp failed (%1): %2%3")
                          .arg(r.exitCode)
                          .arg(QString::fromLocal8Bit(r.out), QString::fromLocal8Bit(r.err));
        return -1;
    }
    // Failure returns -1 above; here the captured digits are always a positive job id.
    return m.captured(1).toInt();
}
