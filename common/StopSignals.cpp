#include "StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Shared with the handler, which may touch nothing else.
int s_pipe[2] = {-1, -1};
volatile std::sig_atomic_t s_firstSignal = 0;
bool s_claimed = false;  // one object per process owns the handlers

extern "C" void OnStopSignal(int signalNumber)
{
    if (s_firstSignal != 0) {
        // Already stopping: end now, the way this signal ends a program that has no handler.
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
        return;
    }
    s_firstSignal = signalNumber;
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    const ssize_t written = ::write(s_pipe[1], &byte, 1);
    static_cast<void>(written);  // a full pipe already holds a request
    errno = savedErrno;
}

}  // namespace

StopSignals::StopSignals(QObject* parent)
    : QObject(parent)
{
}

StopSignals::~StopSignals()
{
    Uninstall();
}

QList<int> StopSignals::DefaultSignals()
{
    return {SIGTERM, SIGINT, SIGHUP};
}

QString StopSignals::SignalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        break;
    }
    return QStringLiteral("signal %1").arg(signalNumber);
}

bool StopSignals::Install(const QList<int>& signalNumbers)
{
    if (!m_installed.isEmpty())
        return true;
    if (s_claimed) {
        m_error = QStringLiteral("the stop signals are already handled by another object");
        return false;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, s_pipe) != 0) {
        m_error = QStringLiteral("cannot create the signal socket pair: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        s_pipe[0] = s_pipe[1] = -1;
        return false;
    }
    s_claimed = true;
    s_firstSignal = 0;
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::ReadSignal);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    // One handler at a time, so that a second signal always sees the first one noted.
    for (int signalNumber : signalNumbers)
        sigaddset(&action.sa_mask, signalNumber);
    // Other threads' system calls go on rather than failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : signalNumbers) {
        if (::sigaction(signalNumber, &action, nullptr) != 0) {
            m_error = QStringLiteral("cannot handle %1: %2")
                          .arg(SignalName(signalNumber), QString::fromLocal8Bit(std::strerror(errno)));
            Uninstall();
            return false;
        }
        m_installed.append(signalNumber);
    }
    return true;
}

void StopSignals::Uninstall()
{
    for (int signalNumber : qAsConst(m_installed))
        std::signal(signalNumber, SIG_DFL);
    m_installed.clear();
    if (!m_notifier)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
    s_claimed = false;
}

void StopSignals::ReadSignal()
{
    unsigned char byte = 0;
    while (::read(s_pipe[0], &byte, 1) == 1) {
        if (m_received != 0)
            continue;
        m_received = byte;
        emit StopRequested(m_received);
    }
}
