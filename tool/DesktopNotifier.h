// Desktop notifications over the session bus (org.freedesktop.Notifications), for
// desktops where no system tray can show the tool's balloons.
#pragma once

#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>

class QDBusConnection;

class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    // The values of the specification's "urgency" hint.
    enum class Urgency : unsigned char { Low = 0, Normal = 1, Critical = 2 };

    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

    // busAddress empty: the user's session bus; otherwise a connection of its own to
    // that bus. The bus is only reached at the first notification.
    explicit DesktopNotifier(const QString& appName, const QString& busAddress = QString(),
                             QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Sends one notification without waiting for the server. A new notification with
    // the same summary replaces the one before it, as a balloon replaces the last one.
    void Notify(const QString& summary, const QString& body, Urgency urgency, int timeoutMs);
    // The sender's name of the notifications that follow.
    void SetAppName(const QString& appName) { m_appName = appName; }
    // Takes the notification with this summary off the screen (CloseNotification); nothing
    // when none was shown.
    void Close(const QString& summary);

signals:
    // The server's answer to one Notify: its id, or 0 with the error text.
    void Answered(uint id, const QString& error);

private:
    QDBusConnection Bus() const;

    QString m_appName;
    QString m_busAddress;
    QString m_connectionName;  // of the private connection, when there is one
    QHash<QString, uint> m_lastIdBySummary;
    QHash<QString, int> m_inFlight;  // Notify calls not answered yet, by summary
    QSet<QString> m_closeWanted;     // closed while a Notify was in flight
    bool m_failureLogged = false;
};
