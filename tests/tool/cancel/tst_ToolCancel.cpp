// The status reader's "cancel" of a queue's CUPS job when its printer starts
// cancelling, against a private cupsd with real jobs.
#include "CupsServer.h"
#include "ProgramKind.h"
#include "SharedPrinterList.h"
#include "TestRoot.h"
#include "ToolFiles.h"
#include "TrdDeviceManage.h"
#include "TrdGetPrinterStatus.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>
#include <mutex>

class TestToolCancel : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestRoot> m_root;
    std::unique_ptr<CupsServer> m_cups;
    SharedPrinterList m_shared;
    QString m_queue;

    QStringList openJobs()
    {
        const ProgramResult r = m_cups->runClient(QStringLiteral("lpstat"),
                                                  {QStringLiteral("-W"), QStringLiteral("not-completed"),
                                                   QStringLiteral("-o"), m_queue});
        QStringList jobs;
        for (const QByteArray& line : r.out.split('\n'))
            if (line.startsWith(m_queue.toUtf8() + '-'))
                jobs << QString::fromUtf8(line.left(line.indexOf(' ')));
        return jobs;
    }
    void setReply(TrdGetPrinterStatus& reader, const QByteArray& control)
    {
        ToolFiles::writeStatusFile(m_queue, ToolFiles::standardStatus(control));
        reader.RunPass();
    }

private slots:
    void initTestCase()
    {
        SetProgramKind(ProgramKind::Tool);
        m_root = std::make_unique<TestRoot>();
        QVERIFY(m_root->isValid());
        m_cups = std::make_unique<CupsServer>(m_root->cupsDir());
        QVERIFY2(m_cups->start(), qPrintable(m_cups->lastError()));
        m_cups->applyToProcessEnvironment();
        // Shell metacharacters that CUPS accepts in a queue name.
        m_queue = QStringLiteral("Jam;touch${IFS}pwned;`touch${IFS}pwned2`$(touch${IFS}pwned3)&");
        QVERIFY2(m_cups->addQueue(m_queue, QStringLiteral("usb://Varnik/KL2200?serial=C1"), QStringLiteral("Varnik KL2200")),
                 m_cups->errorLog().right(2000).constData());
    }
    void cleanupTestCase()
    {
        if (m_cups) {
            m_cups->setUsbHold(false);
            m_cups->stop();
        }
        m_cups.reset();
        m_root.reset();
    }

    void enteringCancelingCancelsOnceEachTime()
    {
        stPrinterInfo info;
        InitStPrinterInfo(info);
        info.strPrinterName = m_queue;
        info.enType = QStringLiteral("Varnik KL2200");
        info.iConnectType = 1;
        info.strPort = QStringLiteral("Varnik/KL2200?serial=C1");
        info.strURI = QStringLiteral("usb://") + info.strPort;
        {
            std::lock_guard<std::mutex> lock(m_shared.mutex);
            m_shared.list = TrdDeviceManage::GetInitPrinterList({info});
        }
        TrdGetPrinterStatus reader;
        reader.Init(0, &m_shared);

        m_cups->setUsbHold(true);
        QVERIFY2(m_cups->submitJob(m_queue, "first\n") > 0, qPrintable(m_cups->lastError()));
        QVERIFY(m_cups->submitJob(m_queue, "second\n") > 0);
        QVERIFY(m_cups->submitJob(m_queue, "third\n") > 0);
        QTRY_COMPARE_WITH_TIMEOUT(openJobs().size(), 3, 10000);

        setReply(reader, "state=printing");
        QCOMPARE(openJobs().size(), 3);

        setReply(reader, "state=canceling");
        QTRY_COMPARE_WITH_TIMEOUT(openJobs().size(), 2, 10000);

        // Still cancelling: no further cancel, also not after a rewrite with a new time.
        setReply(reader, "state=canceling");
        setReply(reader, "state=canceling\ntoner=4000");
        QTest::qWait(300);
        QCOMPARE(openJobs().size(), 2);

        // Leaving and entering again cancels once more.
        setReply(reader, "state=ready");
        setReply(reader, "state=canceling");
        QTRY_COMPARE_WITH_TIMEOUT(openJobs().size(), 1, 10000);

        // Nothing went through a shell.
        for (const char* marker : {"pwned", "pwned2", "pwned3"})
            QVERIFY2(!QFile::exists(QDir::current().filePath(QString::fromLatin1(marker))), marker);
    }

    void cancelOfAQueueWithoutJobsFailsQuietly()
    {
        TrdGetPrinterStatus reader;
        QVERIFY(!reader.CancelQueueJobs(QStringLiteral("NoSuchQueue")));
    }

    void optionLikeQueueNamesAreRefused()
    {
        TrdGetPrinterStatus reader;
        QVERIFY(!reader.CancelQueueJobs(QStringLiteral("-a")));
        QVERIFY(!reader.CancelQueueJobs(QString()));
    }
};

QTEST_GUILESS_MAIN(TestToolCancel)
#include "tst_ToolCancel.moc"
