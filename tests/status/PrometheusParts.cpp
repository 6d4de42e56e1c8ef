/*
 * Runs the real node-exporter for the metrics tests, with only its textfile collector, on a
 * loopback address picked at each start, and wraps promtool's checks. start() probes for a free
 * port, launches the process, then polls scrape() until the exporter answers or dies, retrying on
 * another host when it dies. scrape() and sampleValue() are meant for use after a successful
 * start: one fetches the text and the other pulls a single sample out of it. Every promtool call
 * goes through runProgram with a 30 s limit.
 */
#include "PrometheusParts.h"

#include "PrinterAddresses.h"
#include "WaitFor.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

// Each start takes the next host of the group this fixture uses in the process's block.
int g_nextHost = 1;

// Listening on port 0 lets the kernel pick a port; the probe closes when it leaves scope, so the
// port is free again but not held, which is why start() retries. Returns 0 when the address cannot
// be bound.
int FreePort(const QString& address)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress(address), 0))
        return 0;
    return probe.serverPort();
}

QByteArray Get(const QString& url, int timeoutMs)
{
    QNetworkAccessManager manager;
    // No proxy, so a proxy setting cannot route the loopback request elsewhere.
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Whichever comes first, the reply or this timer, ends the loop.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    QByteArray body;
    // On a timeout the reply is still running and is aborted; any failure yields an empty body, so
    // callers cannot tell a timeout from an HTTP error.
    if (reply->isFinished() && reply->error() == QNetworkReply::NoError)
        body = reply->readAll();
    else
        reply->abort();
    delete reply;
    return body;
}

}  // namespace

QString NodeExporter::program()
{
    return QStandardPaths::findExecutable(QStringLiteral("prometheus-node-exporter"));
}

bool NodeExporter::start(const QString& textDir)
{
    if (program().isEmpty()) {
        m_lastError = QStringLiteral("prometheus-node-exporter is not installed (scripts/packages.txt)");
        return false;
    }
    // Another program may take the port between the probe and the start: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt moves to the next host, and g_nextHost keeps growing across starts in the
        // process, so a later start never reuses an earlier address.
        m_address = PrinterAddresses::at(253, g_nextHost++);
        const int port = FreePort(m_address);
        if (port == 0)
            continue;
        // The address becomes "host:port", the form used both for the listen flag and for the
        // scrape URL.
        m_address += QStringLiteral(":%1").arg(port);
        m_process.setProgram(program());
        m_process.setChannelMode(QProcess::MergedChannels);
        // A launch failure returns at once without another attempt; a taken port only shows after
        // launch, as an early exit.
        if (!m_process.start({QStringLiteral("--web.listen-address=") + m_address,
                              QStringLiteral("--collector.disable-defaults"), QStringLiteral("--collector.textfile"),
                              QStringLiteral("--collector.textfile.directory=") + textDir})) {
            m_lastError = m_process.errorString();
            return false;
        }
        // isRunning() after the wait tells the two ways out apart: an exporter that exited (for
        // example on a taken port) falls through to the next attempt.
        if (waitFor([this] { return !isRunning() || !scrape().isEmpty(); }, 10000, 50) && isRunning())
            return true;
        // Overwritten on each failed attempt, so lastError() reports the last one.
        m_lastError = QString::fromLocal8Bit(m_process.readOutput());
        m_process.stop();
    }
    // Still empty only when no attempt reached a launch, that is, when every probe failed to bind.
    if (m_lastError.isEmpty())
        m_lastError = QStringLiteral("no free port for node-exporter");
    return false;
}

void NodeExporter::stop()
{
    m_process.stop();
}

QByteArray NodeExporter::scrape() const
{
    return Get(QStringLiteral("http://%1/metrics").arg(m_address), 3000);
}

double NodeExporter::sampleValue(const QByteArray& exposition, const QByteArray& series)
{
    for (const QByteArray& line : exposition.split('\n')) {
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).trimmed().toDouble();
    }
    // NaN equals nothing, so comparing a missing series with any expected value fails.
    return std::numeric_limits<double>::quiet_NaN();
}

namespace Promtool {

QString program()
{
    return QStandardPaths::findExecutable(QStringLiteral("promtool"));
}

ProgramResult checkMetrics(const QByteArray& exposition)
{
    return runProgram(program(), {QStringLiteral("check"), QStringLiteral("metrics")}, 30000, QProcessEnvironment(),
                      exposition);
}

ProgramResult checkRules(const QString& rulesFile)
{
    return runProgram(program(), {QStringLiteral("check"), QStringLiteral("rules"), rulesFile}, 30000);
}

ProgramResult testRules(const QString& testFile)
{
    return runProgram(program(), {QStringLiteral("test"), QStringLiteral("rules"), testFile}, 30000);
}

}  // namespace Promtool
