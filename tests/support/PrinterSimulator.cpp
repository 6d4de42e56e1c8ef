/*
 * Drives the printer-sim program through its command line and a control directory. start()
 * restarts the process with one --printer argument per printer and waits for a ready file.
 * Afterwards setState writes address.conf files for the simulator to read, and the count getters
 * parse the address.stats and address.cancel.log files the simulator writes. stop() runs on every
 * start and in the destructor.
 */
#include "PrinterSimulator.h"

#include "RunProgram.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>


PrinterSimulator::~PrinterSimulator()
{
    stop();
}

QString PrinterSimulator::program()
{
    return builtProgram(QStringLiteral("printer-sim"));
}

bool PrinterSimulator::start(const QString& controlDir, const QList<SimPrinterSpec>& printers,
                             int printPort, int deadlineMs)
{
    // Stopping first lets start() be called again on a running simulator.
    stop();
    m_lastError.clear();
    m_controlDir = QDir(controlDir).absolutePath();
    QDir().mkpath(m_controlDir);
    const QString readyFile = m_controlDir + QStringLiteral("/ready");
    // Otherwise a ready file left by an earlier run would end the wait at once.
    QFile::remove(readyFile);

    QStringList args{QStringLiteral("--control-dir"), m_controlDir};
    for (const SimPrinterSpec& p : printers)
        args << QStringLiteral("--printer") << p.address + QLatin1Char('=') + p.family;
    if (printPort > 0)
        args << QStringLiteral("--print-port") << QString::number(printPort);

    if (!m_process.start(args)) {
        m_lastError = QStringLiteral("cannot start %1: %2").arg(program(), m_process.errorString());
        return false;
    }
    // The wait also ends when the process exits, so a startup failure is reported without waiting
    // out the deadline.
    const bool ready = waitFor(
        [&] { return QFile::exists(readyFile) || !m_process.isRunning(); }, deadlineMs);
    // ready is also true after an exit, so the process must still be running to count as started.
    if (ready && m_process.isRunning())
        return true;
    m_process.waitForFinished(100);
    // After an exit, the program's own output gives the reason; after a timeout, only the deadline
    // is named.
    m_lastError = ready ? QString::fromLocal8Bit(m_process.readOutput()).trimmed()
                        : QStringLiteral("printer-sim not ready within %1 ms").arg(deadlineMs);
    stop();
    return false;
}

void PrinterSimulator::stop()
{
    m_process.stop(5000);
}

bool PrinterSimulator::isRunning() const
{
    return m_process.isRunning();
}

qint64 PrinterSimulator::pid() const
{
    return m_process.isRunning() ? m_process.pid() : 0;
}

bool PrinterSimulator::setState(const QString& address, const QMap<QString, QString>& values) const
{
    // QSaveFile writes to a temporary file and renames it on commit, so the simulator never reads
    // half a file.
    QSaveFile file(m_controlDir + QLatin1Char('/') + address + QStringLiteral(".conf"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray text;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        text += it.key().toUtf8() + '=' + it.value().toUtf8() + '\n';
    file.write(text);
    return file.commit();
}

int PrinterSimulator::statsValue(const QString& address, const QString& key) const
{
    QFile file(m_controlDir + QLatin1Char('/') + address + QStringLiteral(".stats"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The key plus '=' must start the line, so requests does not match requests_total; a missing
    // file, a missing key or a non-number gives 0.
    const QByteArray prefix = key.toLatin1() + '=';
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().toInt();
    return 0;
}

int PrinterSimulator::requestCount(const QString& address) const
{
    return statsValue(address, QStringLiteral("requests"));
}

int PrinterSimulator::cancelCount(const QString& address) const
{
    return statsValue(address, QStringLiteral("cancels"));
}

int PrinterSimulator::ignoredCount(const QString& address) const
{
    return statsValue(address, QStringLiteral("ignored"));
}

QStringList PrinterSimulator::cancelLines(const QString& address) const
{
    QFile file(m_controlDir + QLatin1Char('/') + address + QStringLiteral(".cancel.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Empty lines, including the one after the final newline, are dropped.
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
