// The real Prometheus parts from Debian's packages for the metrics tests: node-exporter
// serving a textfile directory on a loopback address of this test process, and promtool.
#pragma once

#include "RunProgram.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class NodeExporter
{
public:
    static QString program();  // empty when it is not installed

    // Starts node-exporter with only its textfile collector on textDir, listening on a
    // port of a loopback address that this process holds (picked at run time), and waits
    // until it answers. On failure lastError() says why.
    bool start(const QString& textDir);
    void stop();
    bool isRunning() const { return m_process.isRunning(); }
    qint64 pid() const { return m_process.pid(); }
    QString lastError() const { return m_lastError; }
    QString address() const { return m_address; }

    // The body of GET /metrics; empty when it could not be fetched.
    QByteArray scrape() const;
    // The value of the sample whose line starts with series ("name{labels}" or a bare
    // name); NaN when there is none.
    static double sampleValue(const QByteArray& exposition, const QByteArray& series);

private:
    ProgramRunner m_process;
    QString m_address;
    QString m_lastError;
};

namespace Promtool {

QString program();  // empty when it is not installed
// promtool check metrics, the file on its standard input.
ProgramResult checkMetrics(const QByteArray& exposition);
ProgramResult checkRules(const QString& rulesFile);
ProgramResult testRules(const QString& testFile);

}  // namespace Promtool
