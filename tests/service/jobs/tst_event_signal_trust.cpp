// The rule that decides whether the scheduler view may wait for the scheduler's D-Bus
// signals: proven by a change that a signal announced (before or shortly after the look
// that read it), presumed while the pushed subscription is the scheduler's only one to
// D-Bus, disproven by a change no signal announced, by the bus or the pushed
// subscription going away, or by the signals' sender going away.
#include "EventSignalTrust.h"

#include <QtTest>

class TestEventSignalTrust : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
};

void TestEventSignalTrust::verdict_data()
{
    // Steps, each "what@ms": listen / deaf (signals can or cannot arrive), signal (one
    // arrived), look (a look that read nothing), change (a look that read events), and
    // signalled-look / signalled-change (the same, with a signal since the look before);
    // gone (the sender left); alone / shared (the pushed subscription is or is not the
    // scheduler's only one to D-Bus); check (only the time of the verdict). The verdict is taken
    // at the last step's time.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("trusted");

    QTest::newRow("nothing heard") << QString() << false;
    QTest::newRow("listening, nothing proven yet") << "listen@0 check@60000" << false;
    QTest::newRow("a signal, then the look reads its change") << "listen@0 signal@10 signalled-change@12" << true;
    QTest::newRow("a signal whose look reads nothing") << "listen@0 signal@10 signalled-look@12" << false;
    QTest::newRow("a change read just before its signal arrives") << "listen@0 change@10 signal@15" << true;
    QTest::newRow("a change waiting for its signal is not trusted yet")
        << "listen@0 signalled-change@0 change@100 check@500" << false;
    QTest::newRow("its signal within the grace restores the trust")
        << "listen@0 signalled-change@0 change@100 signal@1000" << true;
    QTest::newRow("a change no signal announced") << "listen@0 signalled-change@0 change@100 check@1200" << false;
    QTest::newRow("a signal after the grace proves nothing")
        << "listen@0 signalled-change@0 change@100 signal@1500" << false;
    QTest::newRow("looks that read nothing keep the trust")
        << "listen@0 signalled-change@0 look@30000 look@60000" << true;
    QTest::newRow("proven again after a disproof")
        << "listen@0 signalled-change@0 change@100 check@2000 signal@2100 signalled-change@2102" << true;
    QTest::newRow("not listening any more") << "listen@0 signalled-change@0 deaf@10" << false;
    QTest::newRow("listening again needs a new proof") << "listen@0 signalled-change@0 deaf@10 listen@20" << false;
    QTest::newRow("changes while not listening prove nothing")
        << "signal@0 signalled-change@2 change@5 signal@6 listen@10" << false;
    QTest::newRow("the sender went away") << "listen@0 signalled-change@0 gone@10" << false;
    QTest::newRow("a new sender proves itself")
        << "listen@0 signalled-change@0 gone@10 signal@20 signalled-change@22" << true;

    // The only subscription to D-Bus: its notifier is ours, trusted before any event.
    QTest::newRow("alone, nothing heard yet") << "listen@0 alone@0 check@60000" << true;
    QTest::newRow("another program's subscription to D-Bus too") << "listen@0 shared@0 check@60000" << false;
    QTest::newRow("alone, but not listening") << "alone@0 check@10" << false;
    QTest::newRow("alone, a change whose signal follows within the grace") << "listen@0 alone@0 change@10 signal@15"
                                                                         << true;
    QTest::newRow("alone, a change without its signal") << "listen@0 alone@0 change@10 check@1200" << false;
    QTest::newRow("a presumption revoked stays revoked") << "listen@0 alone@0 change@10 check@1200 alone@1300" << false;
    QTest::newRow("revoked, then proven by a signal")
        << "listen@0 alone@0 change@10 check@1200 alone@1300 signal@1400 signalled-change@1402" << true;
    QTest::newRow("revoked, then listening anew")
        << "listen@0 alone@0 change@10 check@1200 deaf@1300 listen@1400 alone@1400" << true;
    QTest::newRow("alone, the sender went away") << "listen@0 alone@0 gone@10" << false;
    QTest::newRow("alone again after the sender went away") << "listen@0 alone@0 gone@10 alone@20" << true;
    QTest::newRow("no longer alone") << "listen@0 alone@0 shared@10" << false;
}

void TestEventSignalTrust::verdict()
{
    QFETCH(QString, steps);
    QFETCH(bool, trusted);
    EventSignalTrust trust(1000);
    qint64 now = 0;
    const QStringList list = steps.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& step : list) {
        const QStringList parts = step.split(QLatin1Char('@'));
        QCOMPARE(parts.size(), 2);
        const QString& what = parts.at(0);
        bool ok = false;
        now = parts.at(1).toLongLong(&ok);
        QVERIFY2(ok, qPrintable(step));
        if (what == QLatin1String("listen"))
            trust.setListening(true);
        else if (what == QLatin1String("deaf"))
            trust.setListening(false);
        else if (what == QLatin1String("signal"))
            trust.signalArrived(now);
        else if (what == QLatin1String("look"))
            trust.lookDone(false, false, now);
        else if (what == QLatin1String("change"))
            trust.lookDone(false, true, now);
        else if (what == QLatin1String("signalled-look"))
            trust.lookDone(true, false, now);
        else if (what == QLatin1String("signalled-change"))
            trust.lookDone(true, true, now);
        else if (what == QLatin1String("gone"))
            trust.sourceGone();
        else if (what == QLatin1String("alone"))
            trust.setPresumed(true);
        else if (what == QLatin1String("shared"))
            trust.setPresumed(false);
        else if (what == QLatin1String("check"))
            trust.trusted(now);
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
    QCOMPARE(trust.trusted(now), trusted);
}

QTEST_APPLESS_MAIN(TestEventSignalTrust)
#include "tst_event_signal_trust.moc"
