/*
 * Judges a StatusSnapshot read from the service's files and renders it three ways: aligned text
 * lines, a monitoring check line and a JSON document. The constructor runs evaluate once. evaluate
 * fills the verdict m_status, the findings, the file problems and the offline, error and warning
 * counters; lines, checkLine and json only read them afterwards. raise keeps the worst verdict by
 * rank but records every finding, so the check line lists all findings while its status names only
 * the worst. All texts use the language given to the constructor.
 */
#include "StatusReport.h"

#include "PrinterDetails.h"
#include "PrinterRowTexts.h"
#include "StatusTexts.h"
#include "ToolTexts.h"
#include "VarnikPaths.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>

using StatusTexts::Label;
using StatusTexts::labelText;
using StatusTexts::printable;

namespace {

// How bad each verdict is when several findings meet: an unknown state may hide an error,
// so it ranks above a warning, below an error.
int rank(StatusReport::Status status)
{
    switch (status) {
    case StatusReport::Ok:
        return 0;
    case StatusReport::Warning:
        return 1;
    case StatusReport::Unknown:
        return 2;
    case StatusReport::Critical:
        return 3;
    }
    // Reached only by a value outside the enum, which then ranks as Ok.
    return 0;
}

// Terminal columns a text takes: East Asian wide characters take two.
int displayWidth(const QString& text)
{
    // Counts per UTF-16 unit. Example: three CJK ideographs followed by a Latin A give 3×2+1 = 7
    // columns.
    int width = 0;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool wide = (u >= 0x1100 && u <= 0x115f) || (u >= 0x2e80 && u <= 0xa4cf) || (u >= 0xac00 && u <= 0xd7a3)
                          || (u >= 0xf900 && u <= 0xfaff) || (u >= 0xfe30 && u <= 0xfe4f) || (u >= 0xff00 && u <= 0xff60)
                          || (u >= 0xffe0 && u <= 0xffe6);
        width += wide ? 2 : 1;
    }
    return width;
}

QString padded(const QString& text, int width)
{
    // Never truncates: a text already as wide as width comes back unchanged. Example: width 8 and
    // a 7-column text add one space.
    return text + QString(qMax(0, width - displayWidth(text)), QLatin1Char(' '));
}

QString connectionKey(const stPrinterInfo& info)
{
    switch (info.iConnectType) {
    case ConnectionType::Usb:
        return QStringLiteral("usb");
    case ConnectionType::Network:
        return QStringLiteral("network");
    // An unknown connection type, like a value outside the enum, is reported as network.
    case ConnectionType::Unknown:
        break;
    }
    return QStringLiteral("network");
}

QString fileKey(PrinterReport::File file)
{
    switch (file) {
    case PrinterReport::File::Decoded:
        return QStringLiteral("decoded");
    case PrinterReport::File::Missing:
        return QStringLiteral("missing");
    case PrinterReport::File::Undecodable:
        return QStringLiteral("undecodable");
    }
    // A value outside the enum gives an empty key.
    return QString();
}

bool offline(const PrinterReport& printer)
{
    // An undecodable file has no known state, so it never counts as offline. A Missing or Decoded
    // file counts when its state is PRINTER_STATUS_OFFLINE.
    return printer.file != PrinterReport::File::Undecodable && printer.state.enCurrentStatus == PRINTER_STATUS_OFFLINE;
}

QJsonArray conditions(const QList<enErrorStatus>& codes, int language)
{
    QJsonArray list;
    for (const enErrorStatus code : codes) {
        // Each code becomes its number plus the description and remedy texts in the report's
        // language.
        list.append(QJsonObject{{QStringLiteral("code"), static_cast<int>(code)},
                                {QStringLiteral("text"), ErrorDescText(code, language)},
                                {QStringLiteral("remedy"), ErrorSolutionText(code, language)}});
    }
    return list;
}

// "[error] <condition>: <remedy>", as the tool words a fault, behind its kind.
QString faultLabelText(const PrinterFault& fault, int language)
{
    return QLatin1Char('[') + labelText(fault.isError ? Label::Error : Label::Warning, language) + QStringLiteral("] ")
           + PrinterRowTexts::FaultText(fault, language);
}

stPrinterManager entry(const PrinterReport& printer)
{
    // Wraps info and state in the whole entry that PrinterDetails::Lines, TonerText and
    // TonerPercent take.
    stPrinterManager entry;
    entry.stInfo = printer.info;
    entry.stState = printer.state;
    return entry;
}

}  // namespace

StatusReport::StatusReport(const StatusSnapshot& snapshot, int language, bool details)
    : m_snapshot(snapshot), m_language(language), m_details(details)
{
    // The only call of evaluate, so every later accessor sees one fixed verdict.
    evaluate();
}

QString StatusReport::statusName(Status status)
{
    switch (status) {
    case Ok:
        return QStringLiteral("OK");
    case Warning:
        return QStringLiteral("WARNING");
    case Critical:
        return QStringLiteral("CRITICAL");
    case Unknown:
        break;
    }
    // Unknown and any value outside the enum share one name.
    return QStringLiteral("UNKNOWN");
}

void StatusReport::raise(Status status, const QString& finding)
{
    // Strictly greater, so the worst verdict stays. Example: Warning, then Critical, then Unknown
    // leaves Critical, because Unknown ranks 2 and Critical 3. The finding is appended in every
    // case.
    if (rank(status) > rank(m_status))
        m_status = status;
    m_findings << printable(finding);
}

void StatusReport::evaluate()
{
    // Without a read printer list, the heartbeat and printers are not judged: the verdict is
    // Unknown and the list problem is the only finding and file problem.
    if (m_snapshot.list != StatusSnapshot::List::Read) {
        m_fileProblems << m_snapshot.listProblem;
        raise(Unknown, m_snapshot.listProblem);
        return;
    }

    const HeartbeatReport& hb = m_snapshot.heartbeat;
    // A missing heartbeat file is Critical and an unreadable one Unknown; both are also recorded
    // as file problems.
    switch (hb.file) {
    case HeartbeatReport::File::Missing:
        m_fileProblems << QStringLiteral("no heartbeat file %1").arg(VarnikPaths::HeartbeatFile());
        raise(Critical, heartbeatText());
        break;
    case HeartbeatReport::File::Unreadable:
        m_fileProblems << QStringLiteral("heartbeat file %1 cannot be read").arg(VarnikPaths::HeartbeatFile());
        raise(Unknown, heartbeatText());
        break;
    case HeartbeatReport::File::Read:
        // A read heartbeat older than kHeartbeatMaxAgeMs is Critical. One dated more than that far
        // ahead (negative age) is Unknown. Anything within the window raises nothing.
        if (hb.ageMs > kHeartbeatMaxAgeMs)
            raise(Critical, heartbeatText());
        else if (hb.ageMs < -kHeartbeatMaxAgeMs)
            raise(Unknown, heartbeatText());
        break;
    }

    for (const PrinterReport& printer : qAsConst(m_snapshot.printers)) {
        const QString queue = printer.info.strPrinterName;
        // An undecodable printer adds a file problem and an Unknown finding, and is left out of
        // the error, warning and offline counters.
        if (printer.file == PrinterReport::File::Undecodable) {
            m_fileProblems << QStringLiteral("the status file of %1 cannot be decoded").arg(printable(queue));
            raise(Unknown, queue + QStringLiteral(": ") + labelText(Label::Undecodable, m_language));
            continue;
        }
        const stPrinterState& s = printer.state;
        // The counters take every listed error and warning, even those of a printer that is also
        // offline.
        m_errors += s.listError.size();
        m_warnings += s.listWarning.size();
        // Each printer raises at most one finding, tested in this order: offline, then errors or
        // an error state, then warnings (naming only the first), then a paused queue.
        if (offline(printer)) {
            ++m_offline;
            raise(Critical, queue + QStringLiteral(": ") + StatusLanguageText(PRINTER_STATUS_OFFLINE, m_language));
        } else if (!s.listError.isEmpty() || s.enCurrentStatus == PRINTER_STATUS_ERROR) {
            raise(Critical, queue + QStringLiteral(": ") + PrinterRowTexts::StateText(s, m_language));
        } else if (!s.listWarning.isEmpty()) {
            raise(Warning, queue + QStringLiteral(": ") + ErrorDescText(s.listWarning.first(), m_language));
        } else if (printer.queuePaused) {
            // Jobs pile up in a stopped queue while the printer itself is fine.
            raise(Warning, queue + QStringLiteral(": ") + shownState(printer));
        }
    }
}

QString StatusReport::heartbeatText() const
{
    const HeartbeatReport& hb = m_snapshot.heartbeat;
    QString state;
    switch (hb.file) {
    case HeartbeatReport::File::Missing:
        state = labelText(Label::HeartbeatMissing, m_language);
        break;
    case HeartbeatReport::File::Unreadable:
        state = labelText(Label::HeartbeatUnreadable, m_language);
        break;
    case HeartbeatReport::File::Read:
        // A time ahead rounds up to whole seconds and an age rounds down. Example: -1500 ms gives
        // (1500+999)/1000 = 2 s ahead, while 1500 ms gives 1 s ago.
        state = hb.ageMs < 0 ? labelText(Label::HeartbeatAhead, m_language).arg((-hb.ageMs + 999) / 1000)
                             : labelText(Label::HeartbeatAgo, m_language).arg(hb.ageMs / 1000);
        break;
    }
    return labelText(Label::Heartbeat, m_language) + ToolText(TEXT_FAULT_SEPARATOR, m_language) + state;
}

QString StatusReport::shownState(const PrinterReport& printer) const
{
    if (printer.file == PrinterReport::File::Undecodable)
        return labelText(Label::Undecodable, m_language);
    return PrinterRowTexts::StateText(printer.state, m_language, printer.queuePaused);
}

QString StatusReport::checkLine() const
{
    QString summary;
    // While the verdict is Ok there are no findings, so the summary says how many printers are
    // fine (or that there are none) and adds the heartbeat. Otherwise it joins every finding with
    // "; ".
    if (m_status == Ok) {
        summary = m_snapshot.printers.isEmpty()
                      ? ToolText(TEXT_NO_PRINTERS, m_language)
                      : labelText(Label::PrintersFine, m_language).arg(m_snapshot.printers.size());
        summary += QStringLiteral(", ") + heartbeatText();
    } else {
        summary = m_findings.join(QStringLiteral("; "));
    }
    QString line = QStringLiteral("PRINTERS %1 - %2").arg(statusName(m_status), printable(summary));
    // Performance data after the bar: name=value pairs that graphing add-ons pick up.
    line.replace(QLatin1Char('|'), QLatin1Char('/'));
    // No performance data when the list was not read, since no counters were filled.
    if (m_snapshot.list == StatusSnapshot::List::Read) {
        line += QStringLiteral(" | printers=%1 offline=%2 errors=%3 warnings=%4")
                    .arg(m_snapshot.printers.size())
                    .arg(m_offline)
                    .arg(m_errors)
                    .arg(m_warnings);
        // One decimal of seconds. Example: 12345 ms gives "heartbeat_age=12.3s".
        if (m_snapshot.heartbeat.file == HeartbeatReport::File::Read)
            line += QStringLiteral(" heartbeat_age=%1s").arg(QString::number(m_snapshot.heartbeat.ageMs / 1000.0, 'f', 1));
    }
    return line;
}

QString StatusReport::detailsText(const PrinterReport& printer) const
{
    // What the tool's details view shows, less the state and the faults that the row
    // already carries.
    const QString state = ToolText(TEXT_DETAILS_STATE, m_language);
    const QString faults = ToolText(TEXT_DETAILS_FAULTS, m_language);
    const QString separator = ToolText(TEXT_FAULT_SEPARATOR, m_language);
    QStringList parts;
    for (const PrinterDetails::Line& line :
         PrinterDetails::Lines(entry(printer), m_language, printer.queuePaused, printer.fileTime)) {
        // Drops lines by comparing their label text with the state and faults labels; the rest
        // become "label, separator, value" joined by ", ".
        if (line.first != state && line.first != faults)
            parts << line.first + separator + printable(line.second);
    }
    return parts.join(QStringLiteral(", "));
}

QStringList StatusReport::lines() const
{
    QStringList lines;
    // When the list was not read there are no lines at all, not even the heartbeat.
    if (m_snapshot.list != StatusSnapshot::List::Read)
        return lines;

    QList<QStringList> rows;
    // The header is row 0, so row r > 0 belongs to printer r-1.
    rows << QStringList{ToolText(TEXT_HEADER_NAME, m_language), ToolText(TEXT_HEADER_CONNECTION, m_language),
                        ToolText(TEXT_HEADER_TONER, m_language), ToolText(TEXT_HEADER_STATE, m_language)};
    for (const PrinterReport& printer : qAsConst(m_snapshot.printers)) {
        const bool decoded = printer.file == PrinterReport::File::Decoded;
        rows << QStringList{printable(printer.info.strPrinterName),
                            printable(PrinterRowTexts::ConnectionText(printer.info, m_language)),
                            decoded ? PrinterRowTexts::TonerText(entry(printer)) : QStringLiteral("-"),
                            shownState(printer)};
    }
    // Only the first three columns are measured, in display columns. The state column comes last
    // and is not padded; each measured column gets two spaces of gap.
    int widths[3] = {0, 0, 0};
    for (const QStringList& row : qAsConst(rows))
        for (int c = 0; c < 3; ++c)
            widths[c] = qMax(widths[c], displayWidth(row.at(c)));

    for (int r = 0; r < rows.size(); ++r) {
        const QStringList& row = rows.at(r);
        QString line = padded(row.at(0), widths[0] + 2) + padded(row.at(1), widths[1] + 2)
                       + padded(row.at(2), widths[2] + 2) + row.at(3);
        // Fault labels follow the state on printer rows only.
        if (r > 0) {
            const PrinterReport& printer = m_snapshot.printers.at(r - 1);
            for (const PrinterFault& fault : PrinterRowTexts::Faults(printer.state))
                line += QStringLiteral("  ") + faultLabelText(fault, m_language);
        }
        // trimmed drops trailing padding when the state column is empty.
        lines << line.trimmed();
        // With details on, a printer's details go on an indented line of their own, only when
        // there is something to show.
        if (r > 0 && m_details) {
            const QString details = detailsText(m_snapshot.printers.at(r - 1));
            if (!details.isEmpty())
                lines << QStringLiteral("    ") + details;
        }
    }
    // The header row is still printed, followed by the no-printers text.
    if (m_snapshot.printers.isEmpty())
        lines << ToolText(TEXT_NO_PRINTERS, m_language);
    // The heartbeat is always the last line.
    lines << heartbeatText();
    return lines;
}

QJsonObject StatusReport::json() const
{
    QJsonObject doc;
    // Any language other than LANGUAGE_CHINESE is reported as "en".
    doc.insert(QStringLiteral("language"), m_language == LANGUAGE_CHINESE ? QStringLiteral("zh") : QStringLiteral("en"));
    doc.insert(QStringLiteral("root"), VarnikPaths::InstallRoot());

    QString list = QStringLiteral("read");
    if (m_snapshot.list == StatusSnapshot::List::Missing)
        list = QStringLiteral("missing");
    else if (m_snapshot.list == StatusSnapshot::List::Unreadable)
        list = QStringLiteral("unreadable");
    doc.insert(QStringLiteral("list"), list);

    const HeartbeatReport& hb = m_snapshot.heartbeat;
    QJsonObject heartbeat;
    switch (hb.file) {
    case HeartbeatReport::File::Read:
        heartbeat.insert(QStringLiteral("status"), QStringLiteral("read"));
        heartbeat.insert(QStringLiteral("time"), hb.time.toString(Qt::ISODateWithMs));
        // Rounded to tenths of a second. Example: 12345 ms gives round(123.45)/10 = 12.3, and
        // 12350 ms gives 12.4.
        heartbeat.insert(QStringLiteral("age_seconds"), std::round(hb.ageMs / 100.0) / 10.0);
        break;
    case HeartbeatReport::File::Missing:
        heartbeat.insert(QStringLiteral("status"), QStringLiteral("missing"));
        break;
    case HeartbeatReport::File::Unreadable:
        heartbeat.insert(QStringLiteral("status"), QStringLiteral("unreadable"));
        break;
    }
    doc.insert(QStringLiteral("heartbeat"), heartbeat);

    QJsonArray printers;
    for (const PrinterReport& printer : qAsConst(m_snapshot.printers)) {
        const stPrinterState& s = printer.state;
        const bool decoded = printer.file == PrinterReport::File::Decoded;
        const bool undecodable = printer.file == PrinterReport::File::Undecodable;
        // online needs a decoded file whose state is not offline, so a printer with a missing file
        // is never online. state and state_text are null only for an undecodable file.
        QJsonObject p{
            {QStringLiteral("queue"), printer.info.strPrinterName},
            {QStringLiteral("model"), printer.info.enType},
            {QStringLiteral("connection"), connectionKey(printer.info)},
            {QStringLiteral("port"), printer.info.strPort},
            {QStringLiteral("connection_text"), PrinterRowTexts::ConnectionText(printer.info, m_language)},
            {QStringLiteral("status_file"), fileKey(printer.file)},
            {QStringLiteral("queue_paused"), printer.queuePaused},
            {QStringLiteral("online"), decoded && s.enCurrentStatus != PRINTER_STATUS_OFFLINE},
            // A printer without a status file is off-line; one whose file does not decode
            // has no known state.
            {QStringLiteral("state"), undecodable ? QJsonValue() : QJsonValue(s.enCurrentStatus)},
            {QStringLiteral("state_text"), undecodable ? QJsonValue() : StatusLanguageText(s.enCurrentStatus, m_language)},
            {QStringLiteral("shown"), shownState(printer)},
            {QStringLiteral("toner_percent"),
             decoded ? QJsonValue(PrinterRowTexts::TonerPercent(entry(printer))) : QJsonValue()},
            {QStringLiteral("errors"), conditions(s.listError, m_language)},
            {QStringLiteral("warnings"), conditions(s.listWarning, m_language)},
        };
        // With details on, every printer gets a details object, possibly empty. The counters
        // appear only when detailsReported is set, stored as doubles because JSON numbers are
        // doubles.
        if (m_details) {
            QJsonObject d;
            if (printer.detailsReported) {
                d.insert(QStringLiteral("serial"), s.strPrinterSerialNumber);
                d.insert(QStringLiteral("firmware"), s.strFWVersion);
                d.insert(QStringLiteral("printer_pages"), static_cast<double>(s.dwPrinterNumOfPages));
                d.insert(QStringLiteral("printer_prints"), static_cast<double>(s.dwPrinterNumOfPrint));
                d.insert(QStringLiteral("cartridge_pages"), static_cast<double>(s.dwNumberOfPages));
                d.insert(QStringLiteral("cartridge_prints"), static_cast<double>(s.dwNumberOfPrint));
                d.insert(QStringLiteral("drum_rotations"), static_cast<double>(s.dwOPCRotation));
                d.insert(QStringLiteral("waste_toner"), static_cast<double>(s.dwWasteToner));
            }
            // The cartridge serial and last reply time come only from a decoded file, and only
            // when present and valid.
            if (decoded && !s.strSupplySerialNumber.isEmpty())
                d.insert(QStringLiteral("cartridge_serial"), s.strSupplySerialNumber);
            if (decoded && printer.fileTime.isValid())
                d.insert(QStringLiteral("last_reply"), printer.fileTime.toString(Qt::ISODate));
            p.insert(QStringLiteral("details"), d);
        }
        printers.append(p);
    }
    doc.insert(QStringLiteral("printers"), printers);
    // Repeats the verdict as the enum's integer, its name and the full check line.
    doc.insert(QStringLiteral("check"), QJsonObject{{QStringLiteral("status"), static_cast<int>(m_status)},
                                                    {QStringLiteral("name"), statusName(m_status)},
                                                    {QStringLiteral("line"), checkLine()}});
    // Lists the file problems that evaluate collected, empty when every file was read.
    doc.insert(QStringLiteral("problems"), QJsonArray::fromStringList(m_fileProblems));
    return doc;
}
