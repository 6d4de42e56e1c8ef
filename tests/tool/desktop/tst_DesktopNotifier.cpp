// Desktop notifications against a recording server on a private session bus: the
// texts and urgency that reach the server, replacement per printer, and a bus or
// server that is missing.
#include "DesktopNotifier.h"
#include "NotificationRecorder.h"
#include "SessionBus.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The application name every notifier in this test is built with; the recorder must report it back
// unchanged as the notification's appName, non-Latin characters included.
const QString kApp = QString::fromUtf8("Varnik激光打印机助手");

}  // namespace

class TestDesktopNotifier : public QObject
{
    Q_OBJECT

private:
    // Each test function gets a fresh private bus from init and loses it in cleanup, so recorders,
    // ids and notifier state never carry over from one test function to the next.
    std::unique_ptr<SessionBus> m_bus;

    // Sends one notification and waits for the server's answer; returns the id (0: failed).
    static uint notifyAndWait(DesktopNotifier& notifier, const QString& summary, const QString& body,
                              DesktopNotifier::Urgency urgency)
    {
        // The spy is attached before Notify is called, so an answer emitted during the call itself
        // is still recorded; that is why the spy is checked for emptiness before waiting.
        QSignalSpy answered(&notifier, &DesktopNotifier::Answered);
        notifier.Notify(summary, body, urgency, 3000);
        // Waiting when the answer is already in the spy would block for a second signal that never
        // comes; no answer within 5000 ms counts as a failure and yields 0.
        if (answered.isEmpty() && !answered.wait(5000))
            return 0;
        // Only the first answer is read; its first argument is the id the server gave, 0 when the
        // notification did not reach a server.
        return answered.first().at(0).toUInt();
    }

private slots:
    void init()
    {
        m_bus = std::make_unique<SessionBus>();
        // A bus that could not be started fails the test at once, with the bus's own error text as
        // the message.
        QVERIFY2(m_bus->isValid(), qPrintable(m_bus->error()));
    }
    void cleanup() { m_bus.reset(); }

    void notificationCarriesTextsAndUrgency_data()
    {
        // Urgency is carried as an int column and cast back to the enum at the call, because the
        // recorder reports urgency as an integer.
        QTest::addColumn<int>("urgency");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        QTest::newRow("error: critical") << int(DesktopNotifier::Urgency::Critical) << QString::fromUtf8("办公室 Jam")
                                         << QString::fromUtf8("设备内卡纸");
        QTest::newRow("warning: normal") << int(DesktopNotifier::Urgency::Normal) << QStringLiteral("Lab-2")
                                         << QString::fromUtf8("碳粉不足");
    }
    void notificationCarriesTextsAndUrgency()
    {
        QFETCH(int, urgency);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        // The recorder registers on the private bus before the notifier exists, so the first
        // Notify already finds a server.
        NotificationRecorder server(m_bus->address());
        QVERIFY2(server.isRegistered(), qPrintable(server.error()));
        DesktopNotifier notifier(kApp, m_bus->address());

        QVERIFY(notifyAndWait(notifier, summary, body, static_cast<DesktopNotifier::Urgency>(urgency)) != 0);
        QCOMPARE(server.received().size(), 1);
        const RecordedNotification& n = server.received().first();
        QCOMPARE(n.appName, kApp);
        QCOMPARE(n.summary, summary);
        QCOMPARE(n.body, body);
        QCOMPARE(n.urgency(), urgency);
        // The 3000 that notifyAndWait passes to Notify is the expire timeout the server receives,
        // unchanged.
        QCOMPARE(n.expireTimeout, 3000);
        // A summary that was never shown before has nothing to replace.
        QCOMPARE(n.replacesId, 0u);
        QVERIFY(n.actions.isEmpty());
    }

    void aPrintersNewNotificationReplacesItsLastOne()
    {
        NotificationRecorder server(m_bus->address());
        QVERIFY2(server.isRegistered(), qPrintable(server.error()));
        DesktopNotifier notifier(kApp, m_bus->address());

        // The summary serves as the printer's key here: "A" is sent twice, and "B" comes between
        // the two.
        const uint first = notifyAndWait(notifier, QStringLiteral("A"), QString::fromUtf8("设备内卡纸"),
                                         DesktopNotifier::Urgency::Critical);
        QVERIFY(first != 0);
        // Sending "B" in between shows that replacement is tied to the summary, not simply to the
        // most recent notification.
        QVERIFY(notifyAndWait(notifier, QStringLiteral("B"), QString::fromUtf8("碳粉不足"),
                              DesktopNotifier::Urgency::Normal) != 0);
        QVERIFY(notifyAndWait(notifier, QStringLiteral("A"), QString::fromUtf8("前盖打开"),
                              DesktopNotifier::Urgency::Critical) != 0);
        QCOMPARE(server.received().size(), 3);
        QCOMPARE(server.received().at(1).replacesId, 0u);      // another printer: a notification of its own
        QCOMPARE(server.received().at(2).replacesId, first);  // the same printer: its last one is replaced
    }

    // A printer's notification is closed by the id the server gave it, also when the close
    // comes before the server's answer to the notification; a summary never shown
    // closes nothing.
    void closeTakesThePrintersNotificationAway()
    {
        NotificationRecorder server(m_bus->address());
        QVERIFY2(server.isRegistered(), qPrintable(server.error()));
        DesktopNotifier notifier(kApp, m_bus->address());

        const uint first = notifyAndWait(notifier, QStringLiteral("A"), QStringLiteral("x"), DesktopNotifier::Urgency::Critical);
        QVERIFY(first != 0);
        // "B" was never shown by this notifier, so closing it must send no close; the closed list
        // holds only the first id.
        notifier.Close(QStringLiteral("B"));
        notifier.Close(QStringLiteral("A"));
        // The close has no answer to wait for, so the recorder's closed list is polled until it
        // matches or 5000 ms pass.
        QTRY_COMPARE_WITH_TIMEOUT(server.closed(), QList<uint>{first}, 5000);

        // Shown and closed at once: the close waits for the id.
        QSignalSpy answered(&notifier, &DesktopNotifier::Answered);
        notifier.Notify(QStringLiteral("A"), QStringLiteral("y"), DesktopNotifier::Urgency::Normal, 3000);
        // At this point the server has not yet answered the notify, so the notifier has no id for
        // "A" to close.
        notifier.Close(QStringLiteral("A"));
        QVERIFY(answered.wait(5000));
        const uint second = answered.first().at(0).toUInt();
        QVERIFY(second != 0);
        QCOMPARE(server.received().last().replacesId, 0u);  // the first one was closed, not replaced
        QTRY_COMPARE_WITH_TIMEOUT(server.closed(), (QList<uint>{first, second}), 5000);
        // A barrier: a later notification arrives, and no further close came before it.
        QVERIFY(notifyAndWait(notifier, QStringLiteral("B"), QStringLiteral("z"), DesktopNotifier::Urgency::Normal) != 0);
        QCOMPARE(server.closed(), (QList<uint>{first, second}));
    }

    void missingServerIsHarmlessAndALaterOneIsReached()
    {
        DesktopNotifier notifier(kApp, m_bus->address());
        QSignalSpy answered(&notifier, &DesktopNotifier::Answered);
        // No recorder is registered on the bus, so this call fails; Answered is still emitted,
        // with id 0 and a non-empty text as its second argument.
        notifier.Notify(QStringLiteral("A"), QString::fromUtf8("设备内卡纸"), DesktopNotifier::Urgency::Critical, 3000);
        QVERIFY(answered.wait(5000));
        QCOMPARE(answered.first().at(0).toUInt(), 0u);
        QVERIFY(!answered.first().at(1).toString().isEmpty());

        // The same notifier, not rebuilt, reaches a server that registers after its failure.
        NotificationRecorder server(m_bus->address());
        QVERIFY2(server.isRegistered(), qPrintable(server.error()));
        QVERIFY(notifyAndWait(notifier, QStringLiteral("A"), QString::fromUtf8("设备内卡纸"),
                              DesktopNotifier::Urgency::Critical) != 0);
        QCOMPARE(server.received().size(), 1);
        // The failed attempt left no id behind, so the printer's next notification replaces
        // nothing.
        QCOMPARE(server.received().first().replacesId, 0u);
    }

    void serverThatGoesAwayIsNotAskedToReplaceItsIds()
    {
        DesktopNotifier notifier(kApp, m_bus->address());
        {
            // The recorder lives only in this block; leaving it takes the server off the bus while
            // the notifier keeps running.
            NotificationRecorder first(m_bus->address());
            QVERIFY2(first.isRegistered(), qPrintable(first.error()));
            QVERIFY(notifyAndWait(notifier, QStringLiteral("A"), QStringLiteral("x"), DesktopNotifier::Urgency::Normal));
        }
        // With no server registered, the notification fails and its answer carries id 0.
        QCOMPARE(notifyAndWait(notifier, QStringLiteral("A"), QStringLiteral("y"), DesktopNotifier::Urgency::Normal), 0u);
        NotificationRecorder second(m_bus->address());
        QVERIFY2(second.isRegistered(), qPrintable(second.error()));
        QVERIFY(notifyAndWait(notifier, QStringLiteral("A"), QStringLiteral("z"), DesktopNotifier::Urgency::Normal));
        QCOMPARE(second.received().size(), 1);
        // The id the first server gave is not passed on as replacesId to the second, although the
        // summary is the same.
        QCOMPARE(second.received().first().replacesId, 0u);
    }

    void unreachableBusIsHarmless()
    {
        // A socket path in the temporary directory that nothing listens on; the process id keeps
        // runs that happen at the same time apart.
        const QString nowhere = QStringLiteral("unix:path=") + QDir::tempPath() + QStringLiteral("/no-such-bus-%1")
                                                                                      .arg(QCoreApplication::applicationPid());
        DesktopNotifier notifier(kApp, nowhere);
        // Every attempt fails on its own; none waits for a bus that is not there.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(notifyAndWait(notifier, QStringLiteral("A"), QStringLiteral("x"), DesktopNotifier::Urgency::Critical), 0u);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestDesktopNotifier)

#include "tst_DesktopNotifier.moc"
