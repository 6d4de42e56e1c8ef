#include "CupsEventSignals.h"

#include "CupsSchedulerView.h"

#include <QDBusMessage>

namespace {

// The bus connection itself says when the bus went away.
const QString kLocalPath = QStringLiteral("/org/freedesktop/DBus/Local");
const QString kLocalInterface = QStringLiteral("org.freedesktop.DBus.Local");

}  // namespace

CupsEventSignals::CupsEventSignals(CupsSchedulerView* view, QObject* parent)
    : QObject(parent)
    , m_view(view)
{
    m_senderWatch.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(&m_senderWatch, &QDBusServiceWatcher::serviceUnregistered, this, &CupsEventSignals::onSenderGone);
}

bool CupsEventSignals::listen(const QDBusConnection& bus)
{
    if (m_listening || !m_view || !bus.isConnected())
        return false;
    m_bus = bus;
    // Every member: the notifier names its signals after the event (JobState,
    // PrinterStateChanged, ...), and any of them means the scheduler has news.
    if (!m_bus.connect(QString(), notifierPath(), notifierInterface(), QString(), this,
                       SLOT(onNotifierSignal(QDBusMessage))))
        return false;
    m_bus.connect(QString(), kLocalPath, kLocalInterface, QStringLiteral("Disconnected"), this, SLOT(onDisconnected()));
    m_senderWatch.setConnection(m_bus);
    m_listening = true;
    m_view->setSignalsListening(true);
    return true;
}

void CupsEventSignals::onNotifierSignal(const QDBusMessage& message)
{
    if (!m_listening)
        return;
    // The notifier's end (the scheduler stopping, or another notifier taking over) is
    // worth a look of its own.
    const QString sender = message.service();
    if (!sender.isEmpty() && !m_senderWatch.watchedServices().contains(sender))
        m_senderWatch.setWatchedServices({sender});
    m_view->signalArrived();
}

void CupsEventSignals::onDisconnected()
{
    if (!m_listening)
        return;
    // A bus that went away does not come back on this connection.
    m_listening = false;
    m_senderWatch.setWatchedServices({});
    m_view->setSignalsListening(false);
}

void CupsEventSignals::onSenderGone(const QString& name)
{
    if (!m_listening || !m_senderWatch.watchedServices().contains(name))
        return;
    m_senderWatch.setWatchedServices({});
    m_view->signalSourceGone();
}
