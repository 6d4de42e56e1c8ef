// printer-status's three outputs of one snapshot: lines for a person, one JSON document
// for scripts, and the one-line verdict of a monitoring plugin. All three share the
// verdict, which is also the program's exit status.
#pragma once

#include "StatusSnapshot.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class StatusReport
{
public:
    // Exit statuses of the monitoring-plugin convention.
    enum Status
    {
        Ok = 0,
        Warning = 1,
        Critical = 2,
        Unknown = 3
    };

    // Older than this, the heartbeat says that printer-service is not running or is stuck.
    static constexpr qint64 kHeartbeatMaxAgeMs = 15000;

    StatusReport(const StatusSnapshot& snapshot, int language, bool details);

    Status verdict() const { return m_status; }
    // The check's line: "PRINTERS OK - ..." and performance data.
    QString checkLine() const;
    // A header, one line per printer (with --details a second, indented one), and the
    // heartbeat's age.
    QStringList lines() const;
    QJsonObject json() const;
    // Why files could not be used, for standard error.
    QStringList fileProblems() const { return m_fileProblems; }

    static QString statusName(Status status);

private:
    void evaluate();
    void raise(Status status, const QString& finding);
    QString heartbeatText() const;
    QString detailsText(const PrinterReport& printer) const;
    QString shownState(const PrinterReport& printer) const;

    StatusSnapshot m_snapshot;
    int m_language;
    bool m_details;
    Status m_status = Ok;
    QStringList m_findings;      // what made the verdict worse than OK, worst first
    QStringList m_fileProblems;
    int m_offline = 0;
    int m_errors = 0;
    int m_warnings = 0;
};
