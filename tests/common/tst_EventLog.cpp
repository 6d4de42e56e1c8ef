// EventRateLimiter with an injected clock: first report at once, repeats held back for the
// interval with their count, keys independent, and a cleared failure reported at once.
#include "EventLog.h"

#include <QtTest>

class TestEventLog : public QObject
{
    Q_OBJECT

private slots:
    void repeatsHeldBackForTheInterval()
    {
        qint64 now = 5000;
        EventRateLimiter limiter([&now] { return now; }, 600000);
        int suppressed = -1;
        QVERIFY(limiter.Allow(QStringLiteral("a"), &suppressed));
        QCOMPARE(suppressed, 0);
        for (int i = 0; i < 599; ++i) {
            now += 1000;
            QVERIFY(!limiter.Allow(QStringLiteral("a"), &suppressed));
        }
        now += 999;  // 1 ms short of the interval
        QVERIFY(!limiter.Allow(QStringLiteral("a")));
        now += 1;
        QVERIFY(limiter.Allow(QStringLiteral("a"), &suppressed));
        QCOMPARE(suppressed, 600);
        // The interval runs from the last report.
        now += 1000;
        QVERIFY(!limiter.Allow(QStringLiteral("a"), &suppressed));
        QCOMPARE(suppressed, 0);
    }

    void keysAreIndependentAndClearRearms()
    {
        qint64 now = 0;
        EventRateLimiter limiter([&now] { return now; });
        QCOMPARE(EventRateLimiter::kDefaultIntervalMs, qint64(10 * 60 * 1000));
        QVERIFY(limiter.Allow(QStringLiteral("a")));
        QVERIFY(limiter.Allow(QStringLiteral("b")));
        QVERIFY(!limiter.Allow(QStringLiteral("a")));
        QVERIFY(limiter.IsActive(QStringLiteral("a")));
        QVERIFY(limiter.Clear(QStringLiteral("a")));
        QVERIFY(!limiter.Clear(QStringLiteral("a")));
        QVERIFY(!limiter.IsActive(QStringLiteral("a")));
        QVERIFY(limiter.Allow(QStringLiteral("a")));
        QVERIFY(!limiter.Allow(QStringLiteral("b")));
    }

    void clockGoingBackDoesNotReleaseEarly()
    {
        qint64 now = 1000000;
        EventRateLimiter limiter([&now] { return now; }, 1000);
        QVERIFY(limiter.Allow(QStringLiteral("a")));
        now = 0;
        QVERIFY(!limiter.Allow(QStringLiteral("a")));
    }
};

QTEST_GUILESS_MAIN(TestEventLog)
#include "tst_EventLog.moc"
