/*
 * Turns printer records into Prometheus exposition text and writes it to a file. render() fills
 * fourteen Family objects, one per metric, while it walks the printers. Each Family keeps its
 * samples keyed by label string, drops repeated series, and prints its HELP and TYPE lines only
 * when it holds a sample. The families are printed in one fixed order, so each metric's samples
 * stay together. write() renders the text and replaces the file through QSaveFile.
 */
#include "MetricsFile.h"

#include "FileContract.h"
#include "PrinterRowTexts.h"
#include "ToolTexts.h"

#include <QDir>
#include <QFileDevice>
#include <QSaveFile>
#include <QSet>
#include <QStringList>

namespace {

// One metric family: its HELP and TYPE lines and its samples, each sample once (the
// collector refuses a file in which the same series appears twice).
class Family
{
public:
    Family(const char* name, const char* type, const char* help)
        : m_name(QLatin1String(name)), m_type(QLatin1String(type)), m_help(QLatin1String(help))
    {
    }

    // The labels string is the duplicate key and the first value wins: two printers with the same
    // queue, model and connection give one series, carrying the first printer's value.
    void add(const QString& labels, const QString& value)
    {
        if (m_seen.contains(labels))
            return;
        m_seen.insert(labels);
        m_samples << m_name + QLatin1Char('{') + labels + QStringLiteral("} ") + value;
    }
    // No duplicate check here; render() calls it at most once, for the heartbeat.
    void addUnlabelled(const QString& value) { m_samples << m_name + QLatin1Char(' ') + value; }

    void appendTo(QString& out) const
    {
        // A family without samples prints nothing, not even HELP and TYPE: with no printers and an
        // invalid heartbeat, render() returns empty text.
        if (m_samples.isEmpty())
            return;
        // %1 appears twice, so the name heads both the HELP line and the TYPE line.
        out += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n").arg(m_name, m_help, m_type);
        for (const QString& sample : m_samples)
            out += sample + QLatin1Char('\n');
    }

private:
    QString m_name;
    QString m_type;
    QString m_help;
    QStringList m_samples;
    QSet<QString> m_seen;
};

QString labelPair(const char* name, const QString& value)
{
    // Gives name="value", with the value escaped, e.g. queue="lab\"1".
    return QLatin1String(name) + QStringLiteral("=\"") + MetricsFile::escapeLabelValue(value) + QLatin1Char('"');
}

QString seconds(const QDateTime& time)
{
    // Milliseconds since the epoch as seconds with three decimals, e.g. 1500 ms gives "1.500".
    return QString::number(static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0, 'f', 3);
}

QString number(std::uint64_t value)
{
    return QString::number(static_cast<qulonglong>(value));
}

QString connectionLabel(ConnectionType type)
{
    // Every type but Usb is labelled network.
    return type == ConnectionType::Usb ? QStringLiteral("usb") : QStringLiteral("network");
}

// Remaining toner in per cent, as the tool's table shows it.
double tonerPercent(const PrinterMetrics& printer)
{
    // TonerPercent takes a whole list entry, so a temporary one carries only the info and state;
    // its other fields keep their defaults.
    stPrinterManager entry;
    entry.stInfo = printer.info;
    entry.stState = printer.state;
    return PrinterRowTexts::TonerPercent(entry);
}

}  // namespace

MetricsFile::MetricsFile(const QString& dir)
    : m_dir(dir)
{
}

QString MetricsFile::path() const
{
    return QDir(m_dir).filePath(fileName());
}

QString MetricsFile::escapeLabelValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    // Example: a"b\c becomes a\"b\\c. The reserve is only a lower bound, since escapes lengthen
    // the text.
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('"'))
            out += QStringLiteral("\\\"");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

QByteArray MetricsFile::render(const QList<PrinterMetrics>& printers, const QDateTime& heartbeat)
{
    Family heartbeatTime("varnik_service_heartbeat_timestamp_seconds", "gauge",
                         "Time of the service's last management cycle.");
    Family up("varnik_printer_up", "gauge", "Whether the printer answers (0: off-line).");
    Family state("varnik_printer_state", "gauge",
                 "The printer's state: 0 unknown, 1 version mismatch, 2 off-line, 3 ready, 4 initialising, "
                 "5 busy, 6 cancelling a job, 7 error, 8 printing, 9 scanning, 10 copying, 11 reporting.");
    Family toner("varnik_printer_toner_remaining_percent", "gauge", "Remaining toner in per cent.");
    Family errors("varnik_printer_error", "gauge", "A current error of the printer (code and text as labels).");
    Family warnings("varnik_printer_warning", "gauge",
                    "A current warning of the printer (code and text as labels).");
    Family lastReply("varnik_printer_last_reply_timestamp_seconds", "gauge",
                     "Time of the printer's last good status reply.");
    Family info("varnik_printer_info", "gauge", "Serial number and firmware version of the printer.");
    Family printerPages("varnik_printer_pages_total", "counter", "Pages the printer has printed.");
    Family printerPrints("varnik_printer_prints_total", "counter", "Print count of the printer.");
    Family cartridgePages("varnik_printer_cartridge_pages_total", "counter",
                          "Pages printed with the current toner cartridge.");
    Family cartridgePrints("varnik_printer_cartridge_prints_total", "counter",
                           "Print count of the current toner cartridge.");
    Family drum("varnik_printer_drum_rotations_total", "counter", "Rotations of the photoconductor drum.");
    Family waste("varnik_printer_waste_toner_level", "gauge", "Waste toner level as the printer reports it.");

    // An invalid heartbeat leaves the heartbeat family empty, so it vanishes from the output.
    if (heartbeat.isValid())
        heartbeatTime.addUnlabelled(seconds(heartbeat));

    for (const PrinterMetrics& printer : printers) {
        // The order is queue, model, connection; this exact string is also each family's duplicate
        // key.
        const QString labels = labelPair("queue", printer.info.strPrinterName) + QLatin1Char(',')
                               + labelPair("model", printer.info.enType) + QLatin1Char(',')
                               + labelPair("connection", connectionLabel(printer.info.iConnectType));
        const stPrinterState& s = printer.state;
        // Only the off-line state gives 0; unknown, error and every other state give 1.
        up.add(labels, s.enCurrentStatus == PRINTER_STATUS_OFFLINE ? QStringLiteral("0") : QStringLiteral("1"));
        state.add(labels, QString::number(s.enCurrentStatus));
        // Each error gets its own series, labelled with its code and English text and valued 1; a
        // code listed twice yields one series through the duplicate check.
        for (const enErrorStatus code : s.listError)
            errors.add(labels + QLatin1Char(',') + labelPair("code", QString::number(code)) + QLatin1Char(',')
                           + labelPair("text", ErrorDescText(code, LANGUAGE_ENGLISH)),
                       QStringLiteral("1"));
        for (const enErrorStatus code : s.listWarning)
            warnings.add(labels + QLatin1Char(',') + labelPair("code", QString::number(code)) + QLatin1Char(',')
                             + labelPair("text", ErrorDescText(code, LANGUAGE_ENGLISH)),
                         QStringLiteral("1"));

        // Before its first good reply a printer's counters are the record's zeros, not
        // values it reported: a toner of 0 would look like an empty cartridge.
        if (!printer.lastReply.isValid())
            continue;
        lastReply.add(labels, seconds(printer.lastReply));
        toner.add(labels, QString::number(tonerPercent(printer), 'f', 2));
        // The KZ family's reply carries only the toner level and the cartridge serial.
        if (FileContract::isKZFamily(printer.info))
            continue;
        // Serial and firmware travel as labels on a constant 1.
        info.add(labels + QLatin1Char(',') + labelPair("serial", s.strPrinterSerialNumber) + QLatin1Char(',')
                     + labelPair("firmware", s.strFWVersion),
                 QStringLiteral("1"));
        printerPages.add(labels, number(s.dwPrinterNumOfPages));
        printerPrints.add(labels, number(s.dwPrinterNumOfPrint));
        cartridgePages.add(labels, number(s.dwNumberOfPages));
        cartridgePrints.add(labels, number(s.dwNumberOfPrint));
        drum.add(labels, number(s.dwOPCRotation));
        waste.add(labels, number(s.dwWasteToner));
    }

    QString out;
    // This list fixes the output order; a family left out here never reaches the file.
    for (const Family* family : {&heartbeatTime, &up, &state, &toner, &errors, &warnings, &lastReply, &info,
                                 &printerPages, &printerPrints, &cartridgePages, &cartridgePrints, &drum, &waste})
        family->appendTo(out);
    // UTF-8, since label values such as queue names or error texts may hold any character.
    return out.toUtf8();
}

bool MetricsFile::write(const QList<PrinterMetrics>& printers, const QDateTime& heartbeat, QString* error) const
{
    const QByteArray text = render(printers, heartbeat);
    // QSaveFile writes a scratch file beside the target and renames it over the target on
    // commit; it never falls back to writing the target in place.
    QSaveFile file(path());
    // A short write counts as a failure; cancelWriting() discards the scratch file, so the target
    // is not touched.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    // Applied while the save file is still open, before commit().
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);
    // commit() does the rename; when it fails, *error gets the reason and false is returned.
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
