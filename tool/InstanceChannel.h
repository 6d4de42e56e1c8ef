// The local socket through which a second start of printer-tool asks the running
// one to show its window. Which instance runs is decided elsewhere (the instance
// lock); this channel only carries the request. Its socket lies beside the lock file,
// so it is per user and per installation root as the lock is.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

class InstanceChannel : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxRequestBytes = 64;
    static constexpr int kClientWaitMs = 1000;

    explicit InstanceChannel(QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Full path of the socket: the tool's lock file with ".sock" for ".lock".
    static QString ServerName();

    // Starts listening. A socket file left by an instance that died is replaced; one
    // that another process still serves is left alone (false).
    bool Listen();
    bool IsListening() const;

    // Asks the instance listening on the channel to show its window and waits until it
    // has; false when none answers within the wait.
    static bool AskRunningToShow(int waitMs = kClientWaitMs);

signals:
    // Handled before the asking process is answered.
    void ShowRequested();

private:
    void Accept();
    void Read(QLocalSocket* socket);

    QLocalServer* m_server = nullptr;
};
