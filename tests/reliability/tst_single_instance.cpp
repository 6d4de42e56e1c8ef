// The printer-service program's single-instance rule as the machine sees it: one service
// per installation root, whatever else runs. A process of another user under the same
// name, or a service of another root, must not keep it from starting; a second service
// on the same root leaves at once with success. At start the service creates its
// directories with fixed modes.
#include "ForeignNamedProcess.h"
#include "RunProgram.h"
#include "TestRoot.h"
#include "VarnikPaths.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

int ModeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QProcessEnvironment EnvironmentFor(const TestRoot& root)
{
    return root.programEnvironment();  // a CUPS directory without queues
}

// Starts printer-service in root and waits for its first heartbeat.
bool StartService(ProgramRunner& service, const TestRoot& root)
{
    service.setEnvironment(EnvironmentFor(root));
    const QString heartbeat = root.cfgDir() + QStringLiteral("service.hb");
    QFile::remove(heartbeat);
    return service.start() && waitFor([&] { return QFile::exists(heartbeat) || !service.isRunning(); }, 10000)
           && service.isRunning();
}

}  // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void sameNamedProcessOfAnotherUserBlocksNothing();
    void secondServiceOnOneRootLeaves();
    void serviceOfAnotherRootBlocksNothing();
    void directoriesCreatedAtStart();
};

void TestSingleInstance::sameNamedProcessOfAnotherUserBlocksNothing()
{
    if (!ForeignNamedProcess::canStart())
        QSKIP("starting a process as another user needs root");
    ForeignNamedProcess stranger(QStringLiteral("printer-service"));
    QVERIFY2(stranger.start(), qPrintable(stranger.lastError()));

    TestRoot root;
    ProgramRunner service(builtProgram(QStringLiteral("printer-service")));
    QVERIFY2(StartService(service, root), "printer-service did not start beside another user's printer-service");
    QVERIFY(service.stop());
    QVERIFY(!service.crashed());
}

void TestSingleInstance::secondServiceOnOneRootLeaves()
{
    TestRoot root;
    ProgramRunner first(builtProgram(QStringLiteral("printer-service")));
    QVERIFY(StartService(first, root));

    ProgramRunner second(builtProgram(QStringLiteral("printer-service")));
    second.setEnvironment(EnvironmentFor(root));
    QVERIFY(second.start());
    QVERIFY2(waitFor([&] { return !second.isRunning(); }, 10000), "the second service kept running");
    QVERIFY(!second.crashed());
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(first.isRunning());

    // Once the first has ended, a new one is the instance: nothing stale is left.
    QVERIFY(first.stop());
    ProgramRunner third(builtProgram(QStringLiteral("printer-service")));
    QVERIFY2(StartService(third, root), "no service could start after the first one ended");
    QVERIFY(third.stop());
}

void TestSingleInstance::serviceOfAnotherRootBlocksNothing()
{
    TestRoot otherRoot;
    ProgramRunner other(builtProgram(QStringLiteral("printer-service")));
    QVERIFY(StartService(other, otherRoot));

    TestRoot root;
    ProgramRunner service(builtProgram(QStringLiteral("printer-service")));
    QVERIFY2(StartService(service, root), "a service of another root kept this one from starting");
    QVERIFY(other.isRunning());
    QVERIFY(service.stop());
    QVERIFY(other.stop());
}

void TestSingleInstance::directoriesCreatedAtStart()
{
    // Modes fixed by the service, not left to the umask: every user's tray program
    // reads cfg/; the lock is the service's alone.
    TestRoot root;
    QVERIFY(!QFileInfo::exists(root.cfgDir()));
    ProgramRunner service(builtProgram(QStringLiteral("printer-service")));
    const mode_t oldMask = ::umask(077);
    const bool started = StartService(service, root);
    ::umask(oldMask);
    QVERIFY(started);
    QCOMPARE(QString::number(ModeOf(root.cfgDir()), 8), QStringLiteral("755"));
    QCOMPARE(QString::number(ModeOf(root.root() + QStringLiteral("lock")), 8), QStringLiteral("700"));
    QCOMPARE(QString::number(ModeOf(root.root() + QStringLiteral("lock/printer-service.lock")), 8),
             QStringLiteral("600"));
    QVERIFY(service.stop());
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
