// A desktop notification server for tests: owns org.freedesktop.Notifications on a
// given bus and records every Notify call it answers.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

struct RecordedNotification
{
    uint id = 0;  // the id the server answered with
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;

    // The "urgency" hint (0 low, 1 normal, 2 critical); -1 when absent or not a byte.
    int urgency() const;
};

class NotificationRecorder : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Connects to the bus at busAddress and takes the service name.
    explicit NotificationRecorder(const QString& busAddress);
    ~NotificationRecorder() override;

    bool isRegistered() const { return m_registered; }
    QString error() const { return m_error; }
    const QList<RecordedNotification>& received() const { return m_received; }
    // The ids of every CloseNotification call, in order.
    const QList<uint>& closed() const { return m_closed; }
    void clear()
    {
        m_received.clear();
        m_closed.clear();
    }

public slots:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version);

private:
    QString m_connectionName;
    bool m_registered = false;
    QString m_error;
    uint m_nextId = 1;
    QList<RecordedNotification> m_received;
    QList<uint> m_closed;
};
