#include "StartOptions.h"
#include "CadenceDivisor.h"
#include "InstanceChannel.h"
#include "EventLog.h"
#include "LogOptions.h"
#include "SingleInstanceLock.h"
#include "StopSignals.h"
#include "ToolPreferences.h"
#include "ToolTexts.h"
#include "VarnikPaths.h"
#include "ToolWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("printer-tool"));
    // A tray program: hiding or closing its windows never ends it; only the exit entry does.
    QApplication::setQuitOnLastWindowClosed(false);
    // A session logging out sends SIGTERM: the tool then quits as by its exit entry.
    StopSignals stopSignals;
    stopSignals.Install();
    QObject::connect(&stopSignals, &StopSignals::StopRequested, &app, &QCoreApplication::quit);

    // One tool per user and installation root.
    // Its lock and log directories are the user's own; one that another user could fill
    // with links is not used, and the tool does not start.
    const auto refuse = [](const QString& reason) {
        EventLog::Write(EventLog::Level::Error, QStringLiteral("printer-tool refusing to start: %1").arg(reason));
        return 1;
    };
    SingleInstanceLock instance(VarnikPaths::ToolLockFile());
    const SingleInstanceLock::Result locked = instance.tryLock();
    if (locked == SingleInstanceLock::Result::Refused)
        return refuse(instance.errorString());
    if (locked == SingleInstanceLock::Result::HeldElsewhere) {
        // The running one may be out of sight (no tray on this desktop): ask it to come forward.
        InstanceChannel::AskRunningToShow();
        const int language = ToolPreferences::EffectiveLanguage();
        const QString title = ToolText(TEXT_TITLE, language);
        QMessageBox box(QMessageBox::Information, title, title + ToolText(TEXT_ALREADY_RUNNING, language),
                        QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setText(ToolText(TEXT_BOX_OK, language));
        box.exec();
        return 0;
    }

    SetLogLocation(LogOptions::ToolLocation());
    QString logUnsafe;
    if (!SetLogEnable(LogOptions::FileLogRequested(QApplication::arguments()), &logUnsafe))
        return refuse(logUnsafe);
    EventLog::Write(EventLog::Level::Info, QStringLiteral("printer-tool %1 started, installation root %2")
                                               .arg(QStringLiteral(VARNIK_VERSION), VarnikPaths::InstallRoot()));

    // Tests may shorten the readers' passes; nothing else changes them.
    const int divisor = CadenceDivisor::FromEnvironment();
    ToolReadCadence cadence;
    cadence.listPassMs = CadenceDivisor::Shorten(cadence.listPassMs, divisor);
    cadence.statusPassMs = CadenceDivisor::Shorten(cadence.statusPassMs, divisor);
    ToolWindow window(nullptr, {}, cadence);
    InstanceChannel channel;
    QObject::connect(&channel, &InstanceChannel::ShowRequested, &window, &ToolWindow::ShowOnRequest);
    channel.Listen();
    window.ShowAtStart(CheckIsHide(argc, argv));
    return app.exec();
}
