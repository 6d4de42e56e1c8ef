// The test aid that shortens the slow cadences: only whole numbers from 2 to 1000 count,
// and no value makes any cadence longer.
#include "CadenceDivisor.h"

#include <QtTest>

#include <climits>

class TestCadenceDivisor : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void shorten_data();
    void shorten();
    void fromEnvironment();
};

// Each row gives the raw text of the variable, whether the variable is set at all, and the
// expected divisor. Every rejected text gives 1, which is real time.
void TestCadenceDivisor::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("set");
    QTest::addColumn<int>("divisor");
    // Unset and empty are separate rows. When set is false, Parse gets nullptr; when set is true,
    // it gets the bytes, even when there are none.
    QTest::newRow("unset") << QByteArray() << false << 1;
    QTest::newRow("empty") << QByteArray("") << true << 1;
    QTest::newRow("ten") << QByteArray("10") << true << 10;
    QTest::newRow("blanks around") << QByteArray(" 4\n") << true << 4;
    QTest::newRow("two, the least") << QByteArray("2") << true << 2;
    QTest::newRow("the most") << QByteArray("1000") << true << 1000;
    QTest::newRow("one: real time") << QByteArray("1") << true << 1;
    QTest::newRow("zero") << QByteArray("0") << true << 1;
    QTest::newRow("negative: never longer") << QByteArray("-10") << true << 1;
    QTest::newRow("above the most") << QByteArray("1001") << true << 1;
    QTest::newRow("overflow") << QByteArray("99999999999999999999") << true << 1;
    // Only plain decimal integers are accepted, optionally surrounded by whitespace. Fractions,
    // hex and unit suffixes all give 1.
    QTest::newRow("fraction") << QByteArray("0.5") << true << 1;
    QTest::newRow("hex") << QByteArray("0x10") << true << 1;
    QTest::newRow("trailing text") << QByteArray("10s") << true << 1;
}

void TestCadenceDivisor::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, set);
    QFETCH(int, divisor);
    QCOMPARE(CadenceDivisor::Parse(set ? text.constData() : nullptr), divisor);
}

// Shorten divides the cadence by the divisor and keeps a positive cadence at 1 ms or more. It
// leaves zero at zero and ignores divisors below 2. For example, 3 ms divided by 1000 is 0.003 ms,
// which is raised to 1.
void TestCadenceDivisor::shorten_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("divisor");
    QTest::addColumn<int>("shortened");
    QTest::newRow("idle query by 10") << 30000 << 10 << 3000;
    QTest::newRow("off-line pass by 10") << 10000 << 10 << 1000;
    QTest::newRow("real time") << 30000 << 1 << 30000;
    QTest::newRow("zero divisor") << 30000 << 0 << 30000;
    QTest::newRow("negative divisor") << 30000 << -5 << 30000;
    QTest::newRow("at least 1 ms") << 1000 << 1000 << 1;
    QTest::newRow("below 1 ms rounds up to 1") << 3 << 1000 << 1;
    // Dividing INT_MAX by 2 checks that the largest cadence does not overflow: 2147483647 / 2
    // gives 1073741823.
    QTest::newRow("largest cadence") << INT_MAX << 2 << INT_MAX / 2;
    QTest::newRow("zero cadence stays") << 0 << 10 << 0;
}

void TestCadenceDivisor::shorten()
{
    QFETCH(int, ms);
    QFETCH(int, divisor);
    QFETCH(int, shortened);
    QCOMPARE(CadenceDivisor::Shorten(ms, divisor), shortened);
    // This check runs for every row, whatever the expected value: no divisor may make a cadence
    // longer.
    QVERIFY(CadenceDivisor::Shorten(ms, divisor) <= ms);
}

void TestCadenceDivisor::fromEnvironment()
{
    // had is read separately because qgetenv returns an empty array both for an unset variable and
    // for one set to nothing.
    const QByteArray old = qgetenv(CadenceDivisor::kVariable);
    const bool had = qEnvironmentVariableIsSet(CadenceDivisor::kVariable);
    qputenv(CadenceDivisor::kVariable, "20");
    QCOMPARE(CadenceDivisor::FromEnvironment(), 20);
    qputenv(CadenceDivisor::kVariable, "junk");
    QCOMPARE(CadenceDivisor::FromEnvironment(), 1);
    qunsetenv(CadenceDivisor::kVariable);
    QCOMPARE(CadenceDivisor::FromEnvironment(), 1);
    // The original value is put back only if it existed. Otherwise the qunsetenv above has already
    // left the variable unset.
    if (had)
        qputenv(CadenceDivisor::kVariable, old);
}

QTEST_GUILESS_MAIN(TestCadenceDivisor)
#include "tst_CadenceDivisor.moc"
