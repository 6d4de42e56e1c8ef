// The worker base: sliced sleep with quit request, directory creation.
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

// Records the slices instead of sleeping; may raise the quit request after a slice.
class SliceRecorder : public WorkerBase
{
public:
    QList<int> slices;
    int quitAfterSlice = -1;  // 1-based slice after which the quit request is set

    bool Wait(int ms) { return WaitForSleep(ms); }
    bool StartedFlag() const { return m_taskStarted; }

protected:
    void SleepMs(int ms) override
    {
        slices.append(ms);
        if (slices.size() == quitAfterSlice)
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
        SliceRecorder worker;
        QVERIFY(!worker.StartedFlag());
        QVERIFY(!worker.IsQuitRequested());
        WorkerBase base;
        QCOMPARE(QByteArray(base.metaObject()->className()), QByteArray("WorkerBase"));
    }

    void slices_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("quitAfterSlice");  // 0: set before the call, -1: never
        QTest::addColumn<QList<int>>("expected");
        QTest::addColumn<bool>("result");

        QTest::newRow("499 in one piece") << 499 << -1 << QList<int>{499} << false;
        QTest::newRow("499 does not look at the flag first") << 499 << 0 << QList<int>{499} << true;
        QTest::newRow("500 is one slice") << 500 << -1 << QList<int>{500} << false;
        QTest::newRow("500 checks the flag once first") << 500 << 0 << QList<int>{} << true;
        QTest::newRow("1200") << 1200 << -1 << QList<int>{500, 500, 200} << false;
        QTest::newRow("5000") << 5000 << -1 << QVector<int>(10, 500).toList() << false;
        QTest::newRow("quit during the second of ten") << 5000 << 2 << QList<int>{500, 500} << true;
        QTest::newRow("quit in the last slice, remainder still slept") << 1200 << 2 << QList<int>{500, 500, 200} << true;
        QTest::newRow("zero") << 0 << -1 << QList<int>{} << false;
        QTest::newRow("negative") << -300 << -1 << QList<int>{} << false;
        QTest::newRow("negative with quit") << -300 << 0 << QList<int>{} << true;
    }
    void slices()
    {
        QFETCH(int, ms);
        QFETCH(int, quitAfterSlice);
        QFETCH(QList<int>, expected);
        QFETCH(bool, result);

        SliceRecorder worker;
        if (quitAfterSlice == 0)
            worker.RequestQuit();
        worker.quitAfterSlice = quitAfterSlice;
        QCOMPARE(worker.Wait(ms), result);
        QCOMPARE(worker.slices, expected);
    }

    // With the real sleep: a quit request from another thread ends the wait, also in the
    // middle of a slice and of a remainder slept in one piece, so that a stopping program
    // does not wait for them.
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
