/*
 * Acts as a desktop notification server on a private bus connection. The constructor connects,
 * exports this object's slots and claims the service name. Each incoming D-Bus method call lands
 * in one of the slots, which store what arrived for the test to read. The destructor gives back
 * the name and the object only when all three steps succeeded, and then drops the connection.
 */
#include "NotificationRecorder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>

#include <atomic>

int RecordedNotification::urgency() const
{
    const QVariant value = hints.value(QStringLiteral("urgency"));
    // An urgency sent as an int or any type other than a byte also gives -1.
    return value.userType() == QMetaType::UChar ? int(value.value<uchar>()) : -1;
}

NotificationRecorder::NotificationRecorder(const QString& busAddress)
{
    // A process-wide counter gives each recorder its own connection name, so two recorders never
    // share one QDBusConnection.
    static std::atomic<int> serial{0};
    m_connectionName = QStringLiteral("notification-recorder-%1").arg(++serial);
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, m_connectionName);
    // Each early return leaves m_registered false and the reason in m_error.
    if (!bus.isConnected()) {
        m_error = bus.lastError().message();
        return;
    }
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                            QDBusConnection::ExportAllSlots)) {
        m_error = QStringLiteral("cannot register the object: ") + bus.lastError().message();
        return;
    }
    if (!bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        m_error = QStringLiteral("cannot own the name: ") + bus.lastError().message();
        return;
    }
    m_registered = true;
}

NotificationRecorder::~NotificationRecorder()
{
    QDBusConnection bus(m_connectionName);
    if (m_registered) {
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

uint NotificationRecorder::Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                                  const QString& summary, const QString& body, const QStringList& actions,
                                  const QVariantMap& hints, int expire_timeout)
{
    RecordedNotification n;
    // A replacement keeps the id of the notification it replaces.
    n.id = replaces_id != 0 ? replaces_id : m_nextId++;
    n.appName = app_name;
    n.replacesId = replaces_id;
    n.appIcon = app_icon;
    n.summary = summary;
    n.body = body;
    n.actions = actions;
    n.hints = hints;
    n.expireTimeout = expire_timeout;
    m_received.append(n);
    return n.id;
}

QStringList NotificationRecorder::GetCapabilities()
{
    // Only plain body text is advertised.
    return {QStringLiteral("body")};
}

void NotificationRecorder::CloseNotification(uint id)
{
    // Only the id is recorded; the matching entry in received() stays.
    m_closed.append(id);
}

QString NotificationRecorder::GetServerInformation(QString& vendor, QString& version, QString& spec_version)
{
    vendor = QStringLiteral("varnik-tests");
    version = QStringLiteral("1");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("notification-recorder");
}
