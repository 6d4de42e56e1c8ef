#include "TrayPresence.h"

#include <QSystemTrayIcon>
#include <QTimer>

TrayPresence::TrayPresence(Probe probe, QObject* parent)
    : QObject(parent)
    , m_probe(probe ? std::move(probe) : Probe(&QSystemTrayIcon::isSystemTrayAvailable))
    , m_timer(new QTimer(this))
{
    m_last = m_probe();
    m_timer->setInterval(kPollMs);
    connect(m_timer, &QTimer::timeout, this, &TrayPresence::Refresh);
    m_timer->start();
}

bool TrayPresence::Available()
{
    // A tray that came and went between two polls must still count as a change, or a
    // window hidden in it meanwhile would never come back.
    Refresh();
    return m_last;
}

void TrayPresence::Refresh()
{
    const bool now = m_probe();
    if (now == m_last)
        return;
    m_last = now;
    emit AvailabilityChanged(now);
}
