// The example alert rules the package ships: promtool accepts them, and its rule unit
// test shows each alert firing when it should and not before (toner below 10 %, a paper
// jam, a printer off-line for 5 minutes, a service whose heartbeat stopped).
#include "PrometheusParts.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kRules = QStringLiteral(VARNIK_SOURCE_DIR "/packaging/prometheus/varnik-printers.rules.yml");
const QString kRuleTest = QStringLiteral(VARNIK_SOURCE_DIR "/tests/status/varnik-printers.test.yml");

}  // namespace

class TestAlertRules : public QObject
{
    Q_OBJECT

private slots:
    void rulesAreValid();
    void alertsFireWhenTheyShould();
};

void TestAlertRules::rulesAreValid()
{
    QVERIFY2(!Promtool::program().isEmpty(), "promtool is not installed (scripts/packages.txt)");
    const ProgramResult check = Promtool::checkRules(kRules);
    QVERIFY2(check.ok(), check.out + check.err);
    QVERIFY2(check.out.contains("SUCCESS: 4 rules found"), check.out);
}

void TestAlertRules::alertsFireWhenTheyShould()
{
    QVERIFY2(!Promtool::program().isEmpty(), "promtool is not installed (scripts/packages.txt)");
    // The rule test names the rules file beside itself.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::copy(kRules, dir.filePath(QStringLiteral("varnik-printers.rules.yml"))));
    QVERIFY(QFile::copy(kRuleTest, dir.filePath(QStringLiteral("varnik-printers.test.yml"))));
    const ProgramResult test = Promtool::testRules(dir.filePath(QStringLiteral("varnik-printers.test.yml")));
    QVERIFY2(test.ok(), test.out + test.err);
}

QTEST_GUILESS_MAIN(TestAlertRules)
#include "tst_alert_rules.moc"
