// The local channel of printer-tool: a second start's request reaches the running
// tool and is answered once handled; nothing else on the socket counts; a tool that
// never answers does not hold the asking one; a dead instance's socket file is
// replaced, a live one's is not; tools of other installation roots never meet.
#include "InstanceChannel.h"
#include "TestRoot.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <future>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class TestInstanceChannel : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_runtime;
    std::unique_ptr<TestRoot> m_root;

    // A socket file as a crashed process leaves it: bound, then closed without unlink.
    static bool leaveStaleSocket(const QString& path)
    {
        const QByteArray native = QFile::encodeName(path);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (native.size() >= int(sizeof(addr.sun_path)))
            return false;
        memcpy(addr.sun_path, native.constData(), size_t(native.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        ::close(fd);
        return bound && QFileInfo::exists(path);
    }

    // The asking side as a second start runs it, in a thread of its own so that this
    // thread's event loop serves the channel meanwhile.
    static bool ask()
    {
        auto answer = std::async(std::launch::async, [] { return InstanceChannel::AskRunningToShow(); });
        while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return answer.get();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
    }
    void init()
    {
        m_root = std::make_unique<TestRoot>();
        QVERIFY(m_root->isValid());
    }
    void cleanup() { m_root.reset(); }

    void aSecondStartsRequestReachesTheRunningTool()
    {
        InstanceChannel channel;
        QSignalSpy shown(&channel, &InstanceChannel::ShowRequested);
        QVERIFY(channel.Listen());
        // Only the user may connect.
        const QFile::Permissions perms = QFileInfo(InstanceChannel::ServerName()).permissions();
        QVERIFY(!(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)));

        // The answer comes after the request was handled.
        QVERIFY(ask());
        QCOMPARE(shown.size(), 1);
        QVERIFY(ask());
        QCOMPARE(shown.size(), 2);
    }

    void nobodyListeningIsAnsweredAtOnce()
    {
        QVERIFY(!ask());
        QVERIFY(leaveStaleSocket(InstanceChannel::ServerName()));
        QVERIFY(!ask());
    }

    void aToolThatNeverAnswersDoesNotHoldTheSecondStart()
    {
        QVERIFY(QDir().mkpath(QFileInfo(InstanceChannel::ServerName()).absolutePath()));
        QLocalServer hung;  // accepts, reads nothing, answers nothing
        QVERIFY(hung.listen(InstanceChannel::ServerName()));
        QVERIFY(!ask());
    }

    void aDeadInstancesSocketIsReplaced()
    {
        QVERIFY(QDir().mkpath(QFileInfo(InstanceChannel::ServerName()).absolutePath()));
        QVERIFY(leaveStaleSocket(InstanceChannel::ServerName()));
        InstanceChannel channel;
        QSignalSpy shown(&channel, &InstanceChannel::ShowRequested);
        QVERIFY(channel.Listen());
        QVERIFY(ask());
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 5000);
    }

    void aLiveInstancesSocketIsNotTakenOver()
    {
        InstanceChannel running;
        QSignalSpy shown(&running, &InstanceChannel::ShowRequested);
        QVERIFY(running.Listen());
        InstanceChannel intruder;
        QSignalSpy intruderShown(&intruder, &InstanceChannel::ShowRequested);
        QVERIFY(!intruder.Listen());
        QVERIFY(ask());
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 5000);
        QCOMPARE(intruderShown.size(), 0);
    }

    void onlyTheRequestLineCounts_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("closeFirst");  // the client hangs up instead of the server
        QTest::newRow("silent client") << QByteArray() << false;
        QTest::newRow("other word") << QByteArray("hide\n") << false;
        QTest::newRow("capitals") << QByteArray("SHOW\n") << false;
        QTest::newRow("longer word") << QByteArray("showx\n") << false;
        QTest::newRow("NUL first") << QByteArray("\0show\n", 6) << false;
        QTest::newRow("no line end") << QByteArray("show") << true;
        QTest::newRow("flood before the line") << (QByteArray(100000, 'x') + "show\n") << false;
        QTest::newRow("long line") << QByteArray(InstanceChannel::kMaxRequestBytes * 2, 's') << false;
    }
    void onlyTheRequestLineCounts()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, closeFirst);
        InstanceChannel channel;
        QSignalSpy shown(&channel, &InstanceChannel::ShowRequested);
        QVERIFY(channel.Listen());

        QLocalSocket client;
        client.connectToServer(InstanceChannel::ServerName());
        QVERIFY(client.waitForConnected(3000));
        if (!bytes.isEmpty()) {
            QCOMPARE(client.write(bytes), qint64(bytes.size()));
            client.flush();
        }
        if (closeFirst)
            client.disconnectFromServer();
        // The tool ends every conversation by itself, a silent one too.
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 5000);
        QCOMPARE(shown.size(), 0);

        // The channel still serves the next request.
        QVERIFY(ask());
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 5000);
    }

    void toolsOfOtherRootsNeverMeet()
    {
        InstanceChannel here;
        QSignalSpy shown(&here, &InstanceChannel::ShowRequested);
        QVERIFY(here.Listen());
        const QString hereName = InstanceChannel::ServerName();
        {
            TestRoot elsewhere;  // another installation root for the rest of this block
            QVERIFY(InstanceChannel::ServerName() != hereName);
            QVERIFY(!ask());
            InstanceChannel there;
            QVERIFY(there.Listen());
        }
        QCOMPARE(InstanceChannel::ServerName(), hereName);
        QVERIFY(ask());
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 5000);
    }
};

QTEST_GUILESS_MAIN(TestInstanceChannel)

#include "tst_InstanceChannel.moc"
