/*
 * Wraps lpstat runs and shapes their output into lines. Run starts lpstat without a shell, waits
 * with timeouts and returns its standard output; SplitLines turns that into UTF-8 lines.
 * JobListing chooses between lpstat's own queue filter and KeepJobsOfQueue, depending on whether
 * JobIdQueueName changes the queue name.
 */
#include "CupsLpstat.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

QByteArray CupsLpstat::Run(const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Untranslated keywords and texts, whatever the service's own locale is.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Input from the null device keeps lpstat from waiting on a terminal; discarding its errors
    // leaves only standard output to read.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("lpstat"), arguments, QIODevice::ReadOnly);
    // timeoutMs bounds the start and the run separately, so one call can wait twice timeoutMs plus
    // the one second after a kill.
    if (!process.waitForStarted(timeoutMs))
        return QByteArray();

    QByteArray output;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // The killed process gets one more second to end; what it wrote before is still read
        // below.
        process.waitForFinished(1000);
    }
    output += process.readAllStandardOutput();
    return output;
}

QStringList CupsLpstat::SplitLines(const QByteArray& output)
{
    QStringList lines;
    if (output.isEmpty())
        return lines;
    const QList<QByteArray> raw = output.split('\n');
    for (int i = 0; i < raw.size(); ++i) {
        // Example: "a\nb\n" splits into "a", "b", "" and the last empty piece is dropped, while
        // "a\n\nb" keeps its empty middle line.
        if (i == raw.size() - 1 && raw.at(i).isEmpty())
            break;  // the text after the last line end
        QByteArray line = raw.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(QString::fromUtf8(line));
    }
    return lines;
}

QString CupsLpstat::QueueStatusLine(const QString& queueName)
{
    const QStringList lines = SplitLines(Run({QStringLiteral("-p"), queueName}));
    return lines.isEmpty() ? QString() : lines.first();
}

QStringList CupsLpstat::JobListing(const QString& user, const QString& queueName)
{
    QStringList arguments{QStringLiteral("-u"), user, QStringLiteral("-W"), QStringLiteral("all"),
                          QStringLiteral("-l"), QStringLiteral("-o")};
    const QString jobIdName = JobIdQueueName(queueName);
    // An unchanged name such as "Office" lets lpstat filter by queue itself.
    if (jobIdName == queueName)
        return SplitLines(Run(arguments << queueName));
    return KeepJobsOfQueue(SplitLines(Run(arguments)), jobIdName);
}

QString CupsLpstat::JobIdQueueName(const QString& queueName)
{
    static const char hex[] = "0123456789ABCDEF";
    QString encoded;
    for (const char c : queueName.toUtf8()) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Example: "Büro" has the UTF-8 bytes 42 C3 BC 72 6F; C3 and BC are at least 0x7F, so the
        // result is "B%C3%BCro", and a blank (0x20) becomes "%20".
        if (byte <= 0x20 || byte >= 0x7F || byte == '%') {
            encoded += QLatin1Char('%');
            encoded += QLatin1Char(hex[byte >> 4]);
            encoded += QLatin1Char(hex[byte & 0x0F]);
        } else {
            encoded += QLatin1Char(c);
        }
    }
    return encoded;
}

QStringList CupsLpstat::KeepJobsOfQueue(const QStringList& lines, const QString& jobIdQueueName)
{
    const QString prefix = jobIdQueueName + QLatin1Char('-');
    QStringList kept;
    bool inQueueJob = false;
    for (const QString& line : lines) {
        // A line without a leading tab starts a job block and decides whether the tab lines after
        // it are kept; lines before the first such line keep the initial false.
        if (!line.startsWith(QLatin1Char('\t'))) {
            const QString id = line.trimmed().section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
            bool numeric = false;
            // The comma operator runs toLongLong only for its numeric flag: with prefix "Q-",
            // "Q-12" is kept while "Q-x" and "Q2-12" are not.
            inQueueJob = id.startsWith(prefix) && (id.mid(prefix.size()).toLongLong(&numeric), numeric);
        }
        if (inQueueJob)
            kept.append(line);
    }
    return kept;
}

QString CupsLpstat::CurrentUser()
{
    // Example: a home directory of /home/user gives "user".
    return QDir::homePath().section(QLatin1Char('/'), -1);
}
