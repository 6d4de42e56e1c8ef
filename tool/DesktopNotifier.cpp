#include "DesktopNotifier.h"

#include "DebugLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <atomic>

DesktopNotifier::DesktopNotifier(const QString& appName, const QString& busAddress, QObject* parent)
    : QObject(parent)
    , m_appName(appName)
    , m_busAddress(busAddress)
{
    if (!m_busAddress.isEmpty()) {
        // Connection names are process-wide; each notifier needs its own.
        static std::atomic<int> serial{0};
        m_connectionName = QStringLiteral("varnik-notifier-%1").arg(++serial);
    }
}

DesktopNotifier::~DesktopNotifier()
{
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

QDBusConnection DesktopNotifier::Bus() const
{
    if (m_connectionName.isEmpty())
        return QDBusConnection::sessionBus();
    QDBusConnection bus(m_connectionName);
    if (bus.isConnected())
        return bus;
    // Not connected yet, or the bus went away: a fresh attempt for this notification.
    QDBusConnection::disconnectFromBus(m_connectionName);
    return QDBusConnection::connectToBus(m_busAddress, m_connectionName);
}

void DesktopNotifier::Notify(const QString& summary, const QString& body, Urgency urgency, int timeoutMs)
{
    const QDBusConnection bus = Bus();
    if (!bus.isConnected()) {
        if (!m_failureLogged)
            VLOG("no session bus for desktop notifications: %s", bus.lastError().message().toLocal8Bit().constData());
        m_failureLogged = true;
        emit Answered(0, bus.lastError().message());
        return;
    }

    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kService), QStringLiteral("Notify"));
    QVariantMap hints;
    // The specification types the hint as a byte.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(urgency)));
    call << m_appName << m_lastIdBySummary.value(summary, 0u) << QString() << summary << body << QStringList()
         << hints << timeoutMs;

    m_closeWanted.remove(summary);
    ++m_inFlight[summary];
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, summary] {
        watcher->deleteLater();
        if (--m_inFlight[summary] <= 0)
            m_inFlight.remove(summary);
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            if (!m_failureLogged)
                VLOG("desktop notification failed: %s", reply.error().message().toLocal8Bit().constData());
            m_failureLogged = true;
            // The old id may belong to a server that has gone; do not ask to replace it.
            m_lastIdBySummary.remove(summary);
            emit Answered(0, reply.error().message());
            return;
        }
        m_failureLogged = false;
        m_lastIdBySummary.insert(summary, reply.value());
        emit Answered(reply.value(), QString());
        // Closed while the server had not answered yet: close it now that its id is known.
        if (m_closeWanted.contains(summary) && !m_inFlight.contains(summary)) {
            m_closeWanted.remove(summary);
            Close(summary);
        }
    });
}

void DesktopNotifier::Close(const QString& summary)
{
    if (m_inFlight.contains(summary))
        m_closeWanted.insert(summary);
    const uint id = m_lastIdBySummary.take(summary);
    if (id == 0)
        return;
    const QDBusConnection bus = Bus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kService), QStringLiteral("CloseNotification"));
    call << id;
    // No answer is awaited: a notification the server already closed is no error to report.
    bus.call(call, QDBus::NoBlock);
}
