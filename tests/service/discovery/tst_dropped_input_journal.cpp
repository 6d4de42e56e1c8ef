// What discovery leaves out is told on standard error (the journal), once, and again
// only when it changes: queues beyond the cap of watched ones, and over-long lines
// skipped in the queue file and in a PPD.
#include "CappedLineReader.h"
#include "ManagementCycle.h"
#include "PrintersConfParser.h"
#include "TestRoot.h"

#include <QFile>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

void WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

QByteArray QueueFile(int queues, bool longLine)
{
    QByteArray conf;
    if (longLine)
        conf += "# " + QByteArray(CappedLineReader::kMaxLineLength + 10, 'x') + "\n";
    for (int i = 0; i < queues; ++i)
        conf += "<Printer Q" + QByteArray::number(i) + ">\nDeviceURI socket://127.0.0.2:9100\n</Printer>\n";
    return conf;
}

// Standard error of this process into a file while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    // Lines written since the last call.
    QStringList take()
    {
        std::fflush(stderr);
        QFile all(m_file.fileName());
        all.open(QIODevice::ReadOnly);
        const QByteArray bytes = all.readAll();
        const QByteArray fresh = bytes.mid(m_read);
        m_read = bytes.size();
        return QString::fromLocal8Bit(fresh).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    int m_read = 0;
};

}  // namespace

class TestDroppedInputJournal : public QObject
{
    Q_OBJECT

private slots:
    void reportedOnceAndOnChange();
};

void TestDroppedInputJournal::reportedOnceAndOnChange()
{
    TestRoot root;
    const QString conf = root.cupsDir() + QStringLiteral("printers.conf");
    const int cap = FileContract::kMaxListedPrinters;
    WriteFile(conf, QueueFile(cap + 4, true));
    const QByteArray ppd = "*PPD-Adobe: \"4.3\"\n*Long: \"" + QByteArray(CappedLineReader::kMaxLineLength, 'y')
                           + "\"\n*ModelName: \"Varnik KL3310\"\n";
    for (int i = 0; i < cap + 10; ++i)
        WriteFile(root.cupsDir() + QStringLiteral("ppd/Q%1.ppd").arg(i),
                  i == 3 ? ppd : QByteArray("*ModelName: \"Varnik KL3310\"\n"));
    const QString longPpd = root.cupsDir() + QStringLiteral("ppd/Q3.ppd");

    ManagementCycle manager;
    StderrCapture journal;
    QCOMPARE(manager.GetPrinterInfo(true).size(), cap);
    const QStringList first = journal.take();
    QCOMPARE(first.size(), 3);
    QVERIFY2(first.filter(QStringLiteral("only the first %1 queues are watched; 4 more left out").arg(cap)).size() == 1,
             qPrintable(first.join(QLatin1Char('\n'))));
    QCOMPARE(first.filter(conf + QStringLiteral(": 1 line longer than")).size(), 1);
    QCOMPARE(first.filter(longPpd + QStringLiteral(": 1 line longer than")).size(), 1);

    // The same files again: nothing new.
    QCOMPARE(manager.GetPrinterInfo(true).size(), cap);
    QCOMPARE(journal.take(), QStringList());

    // More queues: told again; the long line gone from the queue file: nothing to tell.
    WriteFile(conf, QueueFile(cap + 6, false));
    QCOMPARE(manager.GetPrinterInfo(true).size(), cap);
    QCOMPARE(journal.take(), QStringList{QStringLiteral("only the first %1 queues are watched; 6 more left out").arg(cap)});

    // Back under the cap and back over it: reported as new.
    WriteFile(conf, QueueFile(5, false));
    QCOMPARE(manager.GetPrinterInfo(true).size(), 5);
    QCOMPARE(journal.take().filter(QStringLiteral("queues are watched")), QStringList());
    WriteFile(conf, QueueFile(cap + 6, true));
    manager.GetPrinterInfo(true);
    const QStringList again = journal.take();
    QCOMPARE(again.filter(QStringLiteral("6 more left out")).size(), 1);
    QCOMPARE(again.filter(conf).size(), 1);
}

QTEST_GUILESS_MAIN(TestDroppedInputJournal)
#include "tst_dropped_input_journal.moc"
