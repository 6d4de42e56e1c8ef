// usb-testbed: sets up emulated USB printers, runs a program inside the testbed as a
// child process, keeps the printers in step with their control files and records what
// they receive.
//
// Control directory layout, per printer (named by its USB serial number):
//   <serial>.conf        key=value lines (see EmulatedPrinterStatus), re-read when it
//                        changes; missing file = defaults
//   <serial>.cancel.log  one line of lowercase hex (the setup packet) per cancel request
//   <serial>.stats       "requests=N" (status requests) and "cancels=N", rewritten on
//                        every request
//   ready                written once every printer is on the bus, before the child starts
#pragma once

#include "UsbPrinterTestbed.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <vector>

class QSocketNotifier;

class UsbTestbedLauncher : public QObject
{
    Q_OBJECT

public:
    struct PrinterSpec
    {
        quint16 vid = 0;
        quint16 pid = 0;
        QString strSerial;
        SimFamily family = SimFamily::Standard;
    };

    // Parses "VID:PID/SERIAL=FAMILY" (ids in hex, family std or kz).
    static bool ParsePrinterSpec(const QString& text, PrinterSpec* spec);

    explicit UsbTestbedLauncher(QObject* parent = nullptr);
    ~UsbTestbedLauncher() override;

    // Builds the testbed and starts the command; false with an error on stderr.
    bool Start(const QString& controlDir, const QList<PrinterSpec>& printers, const QStringList& command);

    // Forwards SIGTERM and SIGINT that reach this process to the child.
    bool InstallSignalForwarding();

signals:
    void SgnFinished(int exitCode);

private slots:
    void SlotReloadControlFiles();
    void SlotChildFinished(int exitCode, QProcess::ExitStatus status);
    void SlotSignalReceived();

private:
    struct Printer
    {
        PrinterSpec spec;
        int iIndex = -1;
        QDateTime lastModified;
        bool bHadFile = false;
        int iRequests = 0;
        int iCancels = 0;
    };

    QString FilePath(const Printer& printer, const QString& suffix) const;
    void ReloadControlFile(Printer& printer);
    void OnRequest(int index, const QByteArray& setup);

    UsbPrinterTestbed m_testbed;
    QString m_strControlDir;
    std::vector<Printer> m_printers;
    QMutex m_recordMutex;  // records are written from the testbed's handler thread
    QProcess m_child;
    QTimer m_reloadTimer;
    QSocketNotifier* m_signalNotifier = nullptr;
};
