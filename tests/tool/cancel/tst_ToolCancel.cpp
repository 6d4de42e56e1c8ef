// The tool's cancel of the job that CUPS is processing on a queue when its printer starts
// cancelling (the status reader tells, the canceller cancels), against a private cupsd
// with real jobs of two users.
#include "CupsClient.h"
#include "CupsServer.h"
#include "ToolListEntry.h"
#include "SharedPrinterList.h"
#include "TestRoot.h"
#include "ToolFiles.h"
#include "JobCanceller.h"
#include "ListFileReader.h"
#include "StatusFileReader.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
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

    QList<int> openJobs() { return activeJobs(m_queue).keys(); }
    // The state of each not completed job of the queue, by id.
    QMap<int, CupsJobState> activeJobs(const QString& queue)
    {
        CupsClient cups;
        QMap<int, CupsJobState> states;
        const CupsReply<QList<CupsJob>> jobs = cups.GetActiveJobs(queue);
        for (const CupsJob& job : jobs.value)
            states.insert(job.id, job.state);
        return states;
    }
    bool processing(const QString& queue)
    {
        const QList<CupsJobState> states = activeJobs(queue).values();
        return states.contains(CupsJobState::Processing);
    }
    // One pass of the reader over a new status file, then one of the canceller: whatever
    // the reader asked for has been done in CUPS when this returns.
    void setReply(StatusFileReader& reader, JobCanceller& canceller, const QByteArray& control)
    {
        ToolFiles::writeStatusFile(m_queue, ToolFiles::standardStatus(control));
        reader.RunPass();
        canceller.RunPass();
    }

private slots:
    void initTestCase()
    {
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
        InitToolPrinterInfo(info);
        info.strPrinterName = m_queue;
        info.enType = QStringLiteral("Varnik KL2200");
        info.iConnectType = ConnectionType::Usb;
        info.strPort = QStringLiteral("Varnik/KL2200?serial=C1");
        info.strURI = QStringLiteral("usb://") + info.strPort;
        {
            std::lock_guard<std::mutex> lock(m_shared.mutex);
            m_shared.list = ListFileReader::GetInitPrinterList({info});
        }
        StatusFileReader reader;
        reader.Init(0, &m_shared);
        JobCanceller canceller;
        connect(&reader, &StatusFileReader::SgnPrinterCancelling, &canceller, &JobCanceller::Request);
        QSignalSpy asked(&reader, &StatusFileReader::SgnPrinterCancelling);
        QSignalSpy done(&canceller, &JobCanceller::SgnCancelDone);

        m_cups->setUsbHold(true);
        QVERIFY2(m_cups->submitJob(m_queue, "first\n") > 0, qPrintable(m_cups->lastError()));
        QVERIFY(m_cups->submitJob(m_queue, "second\n") > 0);
        QVERIFY(m_cups->submitJob(m_queue, "third\n") > 0);
        QTRY_COMPARE_WITH_TIMEOUT(openJobs().size(), 3, 10000);

        setReply(reader, canceller, "state=printing");
        QCOMPARE(asked.count(), 0);
        QCOMPARE(openJobs().size(), 3);

        setReply(reader, canceller, "state=canceling");
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.at(0).at(0).toString(), m_queue);
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(1).toBool(), true);
        QTRY_COMPARE_WITH_TIMEOUT(openJobs().size(), 2, 10000);

        // Still cancelling: no further cancel, also not after a rewrite with a new time.
        // Each pass of the canceller has run by now, so a request would have been served.
        setReply(reader, canceller, "state=canceling");
        setReply(reader, canceller, "state=canceling\ntoner=4000");
        QCOMPARE(asked.count(), 1);
        QCOMPARE(done.count(), 1);

        // Leaving and entering again cancels once more (the next job prints by then), and
        // that later cancel arrives alone: exactly one more job goes, not two.
        QTRY_VERIFY_WITH_TIMEOUT(processing(m_queue), 10000);
        setReply(reader, canceller, "state=ready");
        setReply(reader, canceller, "state=canceling");
        QCOMPARE(asked.count(), 2);
        QCOMPARE(done.count(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(openJobs().size(), 1, 10000);
        QCOMPARE(openJobs().size(), 1);

        // Nothing went through a shell.
        for (const char* marker : {"pwned", "pwned2", "pwned3"})
            QVERIFY2(!QFile::exists(QDir::current().filePath(QString::fromLatin1(marker))), marker);
    }

    void cancelOfAQueueWithoutJobsFailsQuietly()
    {
        JobCanceller canceller;
        QVERIFY(!canceller.CancelProcessingJob(QStringLiteral("NoSuchQueue")));
        QVERIFY(!canceller.CancelProcessingJob(QString()));
    }

    // Only the processing job goes: never a pending job (here another user's), never a
    // job of another queue, whatever the queue is named.
    void cancelsOnlyTheProcessingJob_data()
    {
        QTest::addColumn<QString>("queue");
        QTest::newRow("leading dash") << QStringLiteral("-a");
        QTest::newRow("non-ASCII letters") << QString::fromUtf8("Büro打印机");
    }
    void cancelsOnlyTheProcessingJob()
    {
        QFETCH(QString, queue);
        QVERIFY2(m_cups->addQueue(queue, QStringLiteral("usb://Varnik/KL2200?serial=D1"), QStringLiteral("Varnik KL2200")),
                 m_cups->errorLog().right(2000).constData());
        m_cups->setUsbHold(true);
        const int printing = m_cups->submitJob(queue, "printing\n");
        QVERIFY2(printing > 0, qPrintable(m_cups->lastError()));
        QTRY_COMPARE_WITH_TIMEOUT(activeJobs(queue).value(printing), CupsJobState::Processing, 10000);
        const int waiting = m_cups->submitJob(queue, "waiting\n", QStringLiteral("other user"), QStringLiteral("nobody"));
        QVERIFY2(waiting > 0, qPrintable(m_cups->lastError()));
        const QMap<int, CupsJobState> otherQueue = activeJobs(m_queue);

        JobCanceller canceller;
        QVERIFY(canceller.CancelProcessingJob(queue));
        CupsClient cups;
        QTRY_COMPARE_WITH_TIMEOUT(cups.GetJob(printing).value.state, CupsJobState::Canceled, 10000);
        QVERIFY(cups.GetJob(printing).value.reasons.contains(QStringLiteral("job-canceled-by-user")));
        const CupsReply<CupsJob> other = cups.GetJob(waiting);
        QVERIFY2(other.Ok(), qPrintable(other.error.message));
        QVERIFY(other.value.state != CupsJobState::Canceled);
        QCOMPARE(activeJobs(m_queue), otherQueue);

        QVERIFY(cups.CancelJob(waiting).kind == CupsError::None);
        QVERIFY(m_cups->removeQueue(queue));
    }

    // A stopped queue holds its job pending: nothing is processing, nothing is cancelled.
    void nothingWhenNoJobIsProcessing()
    {
        const QString queue = QStringLiteral("Paused");
        QVERIFY(m_cups->addQueue(queue, QStringLiteral("usb://Varnik/KL2200?serial=P1"), QStringLiteral("Varnik KL2200")));
        QVERIFY(m_cups->runClient(QStringLiteral("cupsdisable"), {queue}).ok());
        const int job = m_cups->submitJob(queue, "waiting\n", QStringLiteral("other user"), QStringLiteral("nobody"));
        QVERIFY2(job > 0, qPrintable(m_cups->lastError()));

        JobCanceller canceller;
        QVERIFY(!canceller.CancelProcessingJob(queue));
        QCOMPARE(activeJobs(queue).value(job), CupsJobState::Pending);
        QVERIFY(m_cups->removeQueue(queue));
    }
};

QTEST_GUILESS_MAIN(TestToolCancel)
#include "tst_ToolCancel.moc"
