// Stop requests by signal, the same in both programs: SIGTERM (systemd, a session logging
// out), SIGINT (Ctrl+C) and SIGHUP (the terminal went away) end the event loop in order
// instead of killing the process mid-step. The handler only writes the signal's number to
// a socket pair, one of the few things a handler may safely do; the event loop reads it
// through a QSocketNotifier and announces StopRequested() once. A second signal while the
// program is stopping ends it at once, as that signal does without a handler, so an
// impatient user or a stop that hangs is never stuck.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;

class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject* parent = nullptr);
    // Gives the signals back their default handling.
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // SIGTERM, SIGINT and SIGHUP.
    static QList<int> DefaultSignals();

    // Handles the given signals from now on; one object per process. False, with
    // ErrorString(), when the socket pair or a handler cannot be set up (the signals then
    // keep their default handling).
    bool Install(const QList<int>& signalNumbers = DefaultSignals());
    QString ErrorString() const { return m_error; }

    // The first stop signal received, 0 while there was none.
    int ReceivedSignal() const { return m_received; }
    // "SIGTERM", "SIGINT", "SIGHUP", otherwise "signal N".
    static QString SignalName(int signalNumber);

signals:
    // The first stop signal arrived (queued into the event loop of this object's thread).
    void StopRequested(int signalNumber);

private:
    void ReadSignal();
    void Uninstall();

    QList<int> m_installed;
    QSocketNotifier* m_notifier = nullptr;
    int m_received = 0;
    QString m_error;
};
