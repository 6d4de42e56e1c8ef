/*
 * Turns a control file into a SimPrinterConfig and maps the configured state onto the values each
 * reply layout carries. fromText applies key=value lines in order, so a later line overrides an
 * earlier one, and it reports bad lines through the optional problems list without stopping. The
 * accessors settle precedence at reply time: a numeric state wins over a state name, an activity
 * override wins over what the state implies, and a toner of -1 falls back to a per-family default.
 */
#include "SimPrinterConfig.h"

#include <QFile>
#include <QList>

namespace {

// Standard device state byte of each name in stateNames().
const unsigned kStandardStateBytes[] = {0, 1, 2, 3, 16, 17, 18, 19};

constexpr int kMaxCodes = 255;        // the standard layout counts codes in one byte
constexpr int kMaxTextLength = 500;   // keeps a reply well inside one datagram
constexpr int kMaxHoldSeconds = 24 * 3600;

// Values are hexadecimal, with an optional 0x prefix, separated by commas. Empty entries are
// skipped, so "0x10, 2f,,3" gives 0x10, 0x2f and 3. One bad entry rejects the whole value and
// leaves out unchanged, and entries beyond the 255th are dropped without complaint.
bool parseCodes(const QByteArray& value, std::vector<unsigned long>& out)
{
    std::vector<unsigned long> codes;
    const QList<QByteArray> parts = value.split(',');
    for (const QByteArray& raw : parts) {
        QByteArray part = raw.trimmed();
        if (part.isEmpty())
            continue;
        if (part.startsWith("0x") || part.startsWith("0X"))
            part = part.mid(2);
        bool ok = false;
        const unsigned long code = part.toULong(&ok, 16);
        // Tested explicitly because unsigned long may be 64 bits wide, in which case toULong
        // accepts larger values.
        if (!ok || code > 0xFFFFFFFFul)
            return false;
        if (static_cast<int>(codes.size()) < kMaxCodes)
            codes.push_back(code);
    }
    out = codes;
    return true;
}

// Decimal only, with inclusive bounds; on failure out keeps its previous value.
bool parseInt(const QByteArray& value, long min, long max, long& out)
{
    bool ok = false;
    const long v = value.trimmed().toLong(&ok, 10);
    if (!ok || v < min || v > max)
        return false;
    out = v;
    return true;
}

}  // namespace

const QStringList& SimPrinterConfig::stateNames()
{
    // The order must match kStandardStateBytes, which standardStateByte indexes by position.
    static const QStringList names = {
        QStringLiteral("ready"),    QStringLiteral("initializing"), QStringLiteral("busy"),
        QStringLiteral("canceling"), QStringLiteral("printing"),    QStringLiteral("scanning"),
        QStringLiteral("copying"),  QStringLiteral("report")};
    return names;
}

SimPrinterConfig SimPrinterConfig::fromText(const QByteArray& text, QStringList* problems)
{
    SimPrinterConfig cfg;
    auto complain = [problems](const QString& msg) {
        if (problems)
            problems->append(msg);
    };
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& rawLine : lines) {
        const QByteArray line = rawLine.trimmed();
        // Blank lines and lines starting with '#' are skipped silently.
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const int eq = line.indexOf('=');
        // eq is 0 for an empty key and -1 when there is no '=' at all; both are reported and
        // skipped.
        if (eq <= 0) {
            complain(QStringLiteral("line without key=value: %1").arg(QString::fromUtf8(line)));
            continue;
        }
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        bool ok = true;
        long number = 0;
        if (key == "state") {
            // Names match case-insensitively, so "Printing" selects printing, and a name clears
            // any earlier numeric state. A number leaves the name in place but overrides it in
            // every accessor.
            const QString name = QString::fromUtf8(value).toLower();
            if (stateNames().contains(name)) {
                cfg.state = name;
                cfg.rawState = -1;
            } else if (parseInt(value, 0, 255, number)) {
                cfg.rawState = static_cast<int>(number);
            } else {
                ok = false;
            }
        } else if (key == "errors") {
            ok = parseCodes(value, cfg.errors);
        } else if (key == "warnings") {
            ok = parseCodes(value, cfg.warnings);
        } else if (key == "toner") {
            ok = parseInt(value, 0, 0xFFFFFFFFL, number);
            if (ok)
                cfg.toner = number;
        } else if (key == "silent") {
            // Any other value, including "0" or an unknown word, turns silent off instead of being
            // reported.
            cfg.silent = (value == "1" || value == "true" || value == "yes");
        } else if (key == "reply") {
            if (value == "short")
                cfg.reply = SimReplyMode::Short;
            else if (value == "refuse")
                cfg.reply = SimReplyMode::Refuse;
            else if (value == "normal" || value.isEmpty())
                cfg.reply = SimReplyMode::Normal;
            else
                ok = false;
        } else if (key == "activity") {
            // A value of -1 forces no activity. The default -2, which derives the activity from
            // the state, cannot be set here.
            ok = parseInt(value, -1, 255, number);
            if (ok)
                cfg.activity = static_cast<int>(number);
        } else if (key == "print_hold_seconds") {
            ok = parseInt(value, 0, kMaxHoldSeconds, number);
            if (ok)
                cfg.printHoldSeconds = static_cast<int>(number);
        } else if (key == "serial") {
            cfg.serial = value.left(kMaxTextLength);
        } else if (key == "vendor") {
            cfg.vendor = value.left(kMaxTextLength);
        } else if (key == "product") {
            cfg.product = value.left(kMaxTextLength);
        } else if (key == "firmware") {
            cfg.firmware = value.left(255);
        } else {
            complain(QStringLiteral("unknown key: %1").arg(QString::fromUtf8(key)));
            // Unknown keys skip the bad-value check below, so each line yields at most one
            // complaint.
            continue;
        }
        if (!ok)
            complain(QStringLiteral("bad value for %1: %2")
                         .arg(QString::fromUtf8(key), QString::fromUtf8(value)));
    }
    return cfg;
}

SimPrinterConfig SimPrinterConfig::load(const QString& path, QStringList* problems)
{
    QFile file(path);
    // A missing or unreadable file yields the defaults without adding anything to problems.
    if (!file.open(QIODevice::ReadOnly))
        return SimPrinterConfig();
    // A control file is a handful of lines; anything beyond 64 KiB is not one.
    return fromText(file.read(64 * 1024), problems);
}

unsigned SimPrinterConfig::standardStateByte() const
{
    if (rawState >= 0)
        return static_cast<unsigned>(rawState);
    const int i = stateNames().indexOf(state);
    // An unlisted name gives 0, the ready byte, though fromText only ever stores listed names.
    return i >= 0 ? kStandardStateBytes[i] : 0;
}

unsigned SimPrinterConfig::kzStateValue() const
{
    // A numeric state is passed through unchanged as the item 6 value as well.
    if (rawState >= 0)
        return static_cast<unsigned>(rawState);
    // Item 6: 1 ready, 2 initialising, 3 busy, 4 any other device state. The activities
    // (printing, scanning, copying) are reported by a busy device with item 7.
    if (state == QLatin1String("ready"))
        return 1;
    if (state == QLatin1String("initializing"))
        return 2;
    if (state == QLatin1String("busy") || state == QLatin1String("printing")
        || state == QLatin1String("scanning") || state == QLatin1String("copying"))
        return 3;
    // Both canceling and report end up here.
    return 4;
}

int SimPrinterConfig::kzActivityValue() const
{
    // For example, activity=-1 with state=printing still gives no activity, while the default -2
    // lets state=printing give 2.
    if (activity >= -1)
        return activity;
    if (rawState >= 0)
        return -1;
    // Item 7: 1 copying, 2 printing, 3 scanning.
    if (state == QLatin1String("copying"))
        return 1;
    if (state == QLatin1String("printing"))
        return 2;
    if (state == QLatin1String("scanning"))
        return 3;
    return -1;
}

unsigned long SimPrinterConfig::tonerFor(SimFamily family) const
{
    // With toner=80 both families report 80. Without a toner= line, KZ reports 50 and the standard
    // family reports 5000.
    if (toner >= 0)
        return static_cast<unsigned long>(toner);
    return family == SimFamily::KZ ? 50 : 5000;
}
