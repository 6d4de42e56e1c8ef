// Listens on the system bus for the signals that the CUPS scheduler's D-Bus notifier
// sends for the events of the view's pushed subscription, and tells the scheduler view
// at once. The signals only say when to look: what changed is read from the scheduler.
// Lives on the main thread; without a bus the view keeps asking the scheduler on its own.
#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>

class CupsSchedulerView;
class QDBusMessage;

class CupsEventSignals : public QObject
{
    Q_OBJECT

public:
    explicit CupsEventSignals(CupsSchedulerView* view, QObject* parent = nullptr);

    // Starts listening on bus (the system bus, or a test's own); false, and the view
    // is left as it is, when the bus is not connected.
    bool listen(const QDBusConnection& bus);
    bool isListening() const { return m_listening; }

    // Where the scheduler's notifier sends its signals.
    static QString notifierPath() { return QStringLiteral("/org/cups/cupsd/Notifier"); }
    static QString notifierInterface() { return QStringLiteral("org.cups.cupsd.Notifier"); }

private slots:
    void onNotifierSignal(const QDBusMessage& message);
    void onDisconnected();
    void onSenderGone(const QString& name);

private:
    CupsSchedulerView* m_view;
    QDBusConnection m_bus{QString()};
    QDBusServiceWatcher m_senderWatch;
    bool m_listening = false;
};
