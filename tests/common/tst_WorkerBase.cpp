// The worker base: sleep ended by the quit request, directory creation.
#include "WorkerBase.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <mutex>

namespace {

// Records the waits instead of sleeping; may raise the quit request after one.
class WaitRecorder : public WorkerBase
{
public:
    QList<int> waits;
    int quitAfterWait = -1;  // 1-based wait after which the quit request is set

    bool Wait(int ms) { return WaitForSleep(ms); }
    bool StartedFlag() const { return m_taskStarted; }

protected:
    void SleepMs(int ms) override
    {
        waits.append(ms);
        if (waits.size() == quitAfterWait)
            RequestQuit();
    }
};

}  // namespace

class TestWorkerBase : public QObject
{
    Q_OBJECT

private slots:
    void freshObject()
    {
        WaitRecorder worker;
        QVERIFY(!worker.StartedFlag());
        QVERIFY(!worker.IsQuitRequested());
        WorkerBase base;
        QCOMPARE(QByteArray(base.metaObject()->className()), QByteArray("WorkerBase"));
    }

    void sleepIsOneWait_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("quitAfterWait");  // 0: set before the call, -1: never
        QTest::addColumn<QList<int>>("expected");
        QTest::addColumn<bool>("result");

        // A long sleep is one wait: no wake-up until its time is up or the quit request.
        QTest::newRow("499") << 499 << -1 << QList<int>{499} << false;
        QTest::newRow("30 s in one wait") << 30000 << -1 << QList<int>{30000} << false;
        QTest::newRow("quit set before: nothing slept") << 5000 << 0 << QList<int>{} << true;
        QTest::newRow("quit during the wait") << 5000 << 1 << QList<int>{5000} << true;
        QTest::newRow("zero") << 0 << -1 << QList<int>{} << false;
        QTest::newRow("negative") << -300 << -1 << QList<int>{} << false;
        QTest::newRow("negative with quit") << -300 << 0 << QList<int>{} << true;
    }
    void sleepIsOneWait()
    {
        QFETCH(int, ms);
        QFETCH(int, quitAfterWait);
        QFETCH(QList<int>, expected);
        QFETCH(bool, result);

        WaitRecorder worker;
        if (quitAfterWait == 0)
            worker.RequestQuit();
        worker.quitAfterWait = quitAfterWait;
        QCOMPARE(worker.Wait(ms), result);
        QCOMPARE(worker.waits, expected);
    }

    // With the real sleep: a quit request from another thread ends the wait at once, so
    // that a stopping program does not wait for it.
    void quitFromAnotherThread_data()
    {
        QTest::addColumn<int>("ms");
        QTest::newRow("long wait") << 60000;
        QTest::newRow("one piece") << 499;
    }
    void quitFromAnotherThread()
    {
        QFETCH(int, ms);
        WorkerBase worker;
        std::atomic<bool> returned{false};
        std::atomic<bool> result{false};
        QElapsedTimer clock;
        clock.start();
        QThread* sleeper = QThread::create([&] {
            result = worker.WaitForSleep(ms);
            returned = true;
        });
        sleeper->start();
        QThread::msleep(50);
        worker.RequestQuit();
        QVERIFY(sleeper->wait(5000));
        const qint64 elapsed = clock.elapsed();
        QVERIFY(returned.load());
        QVERIFY(result.load());
        delete sleeper;
        QVERIFY2(elapsed < 400, qPrintable(QStringLiteral("returned after %1 ms").arg(elapsed)));
    }

    // Wake() from another thread ends a long wait and says so; one given before the wait
    // is not lost; a wait that runs out or ends by the quit request was not woken.
    void wake_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("woken");
        QTest::newRow("from another thread") << QStringLiteral("thread") << true;
        QTest::newRow("before the wait") << QStringLiteral("before") << true;
        QTest::newRow("quit request") << QStringLiteral("quit") << false;
        QTest::newRow("runs out") << QStringLiteral("none") << false;
    }
    void wake()
    {
        QFETCH(QString, how);
        QFETCH(bool, woken);
        WorkerBase worker;
        if (how == QLatin1String("before"))
            worker.Wake();
        QThread* other = QThread::create([&] {
            QThread::msleep(50);
            if (how == QLatin1String("thread"))
                worker.Wake();
            else if (how == QLatin1String("quit"))
                worker.RequestQuit();
        });
        other->start();
        const int ms = how == QLatin1String("none") ? 100 : 60000;
        QCOMPARE(worker.WaitForWake(ms), woken);
        QVERIFY(other->wait(5000));
        delete other;
        QVERIFY(!worker.WaitForWake(0));  // the wake was used up
    }

    // The pass loop: a timed first pass, woken passes in between, quit ends it.
    void passesUntilQuit()
    {
        WorkerBase worker;
        QList<bool> passes;
        std::mutex mutex;
        QThread* loop = QThread::create([&] {
            worker.RunPassesUntilQuit(60000, [&](bool timed) {
                std::lock_guard<std::mutex> lock(mutex);
                passes.append(timed);
            });
        });
        loop->start();
        auto count = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return passes.size();
        };
        QTRY_COMPARE(count(), 1);
        worker.Wake();
        QTRY_COMPARE(count(), 2);
        worker.RequestQuit();
        QVERIFY(loop->wait(5000));
        delete loop;
        QCOMPARE(passes, (QList<bool>{true, false}));
    }

    void makePathExist()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString nested = dir.filePath(QStringLiteral("a/b c/d\xC3\xA9"));
        QVERIFY(WorkerBase::MakePathExist(nested));
        QVERIFY(QDir(nested).exists());
        QVERIFY(WorkerBase::MakePathExist(nested));  // already there

        QFile file(dir.filePath(QStringLiteral("plain")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!WorkerBase::MakePathExist(dir.filePath(QStringLiteral("plain/sub"))));
    }
};

QTEST_GUILESS_MAIN(TestWorkerBase)
#include "tst_WorkerBase.moc"
