#include "InstanceChannel.h"

#include "DebugLog.h"
#include "VarnikPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QByteArray kShownReply = QByteArrayLiteral("shown\n");

}  // namespace

InstanceChannel::InstanceChannel(QObject* parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{
    // Only the user's own processes may ask.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::Accept);
}

InstanceChannel::~InstanceChannel() = default;

QString InstanceChannel::ServerName()
{
    // Beside the tool's instance lock, which is already per user and per root.
    QString path = VarnikPaths::ToolLockFile();
    if (path.endsWith(QLatin1String(".lock")))
        path.chop(5);
    return path + QStringLiteral(".sock");
}

bool InstanceChannel::Listen()
{
    const QString name = ServerName();
    const QString dir = QFileInfo(name).absolutePath();
    if (!QFileInfo::exists(dir) && QDir().mkpath(dir))
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A socket that still answers belongs to a live instance; only a dead one's file goes.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(kClientWaitMs)) {
        probe.abort();
        VLOG("instance channel: %s is served by another process", name.toLocal8Bit().constData());
        return false;
    }
    QLocalServer::removeServer(name);
    if (!m_server->listen(name)) {
        VLOG("instance channel: cannot listen on %s: %s", name.toLocal8Bit().constData(),
             m_server->errorString().toLocal8Bit().constData());
        return false;
    }
    return true;
}

bool InstanceChannel::IsListening() const
{
    return m_server->isListening();
}

void InstanceChannel::Accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A client that connects and says nothing is not kept.
        QTimer::singleShot(kClientWaitMs, socket, [socket] { socket->abort(); });
        Read(socket);  // the request may already be there
    }
}

void InstanceChannel::Read(QLocalSocket* socket)
{
    // The request is one short line; anything else ends the conversation.
    if (socket->bytesAvailable() > kMaxRequestBytes) {
        socket->abort();
        return;
    }
    if (!socket->canReadLine())
        return;
    const QByteArray line = socket->readLine(kMaxRequestBytes + 1);
    if (line == kShowRequest) {
        emit ShowRequested();
        // Only now may the asking process put up its box, or it would open behind the window.
        socket->write(kShownReply);
        socket->flush();
    }
    socket->disconnectFromServer();
}

bool InstanceChannel::AskRunningToShow(int waitMs)
{
    QLocalSocket socket;
    socket.connectToServer(ServerName());
    if (!socket.waitForConnected(waitMs))
        return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(waitMs))
        return false;
    while (!socket.canReadLine() && socket.bytesAvailable() <= kMaxRequestBytes) {
        if (!socket.waitForReadyRead(waitMs))
            break;
    }
    return socket.canReadLine() && socket.readLine(kMaxRequestBytes + 1) == kShownReply;
}
