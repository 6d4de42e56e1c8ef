// Whether the desktop offers a system tray, watched over time: a tray host may come
// up after the tool (a panel started later or restarted) or go away.
#pragma once

#include <QObject>

#include <functional>

class QTimer;

class TrayPresence : public QObject
{
    Q_OBJECT

public:
    using Probe = std::function<bool()>;
    static constexpr int kPollMs = 2000;

    // probe empty: QSystemTrayIcon::isSystemTrayAvailable.
    explicit TrayPresence(Probe probe = Probe(), QObject* parent = nullptr);

    // Asks the probe now; a change seen here is announced as one seen by the poll.
    bool Available();

signals:
    void AvailabilityChanged(bool available);

private:
    void Refresh();

    Probe m_probe;
    QTimer* m_timer = nullptr;
    bool m_last = false;
};
