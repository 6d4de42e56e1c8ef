// Main window of printer-tool: the device table, the tray icon with its menu, and
// the list worker and status readers that keep the shared printer list up to date.
#pragma once

#include "AlertPolicy.h"
#include "ListFileReader.h"
#include "PrinterRecords.h"
#include "TrayStatus.h"
#include "SharedPrinterList.h"
#include "StatusFileReader.h"

#include <QList>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>

class SettingsDialog;
class DesktopNotifier;
class QAction;
class QCloseEvent;
class QEvent;
class QMenu;
class QTableView;
class PrinterTableModel;
class JobCanceller;
class WorkerThread;
class ListFileReader;
class StatusFileReader;
class TrayPresence;
class ToolWindowForm;

// How often the readers read the list file and the status files when nothing wakes them.
struct ToolReadCadence
{
    int listPassMs = ListFileReader::kPassIntervalMs;
    int statusPassMs = StatusFileReader::kPassIntervalMs;
};

class ToolWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kThreadStopBudgetMs = 1000;
    static constexpr int kBalloonMs = 3000;
    // How long a start in the tray waits for a tray host before showing the window.
    static constexpr int kTrayGraceMs = 3000;
    // The narrowest the state column gets when a long name widens the name column.
    static constexpr int kStateColumnMinWidth = 185;

    // trayProbe: whether the desktop has a system tray; empty for the real question.
    explicit ToolWindow(QWidget* parent = nullptr, std::function<bool()> trayProbe = {},
                        const ToolReadCadence& cadence = ToolReadCadence());
    ~ToolWindow() override;

    // Shows the window, or with hideRequested keeps it in the tray; without a tray the
    // window is shown anyway, since nothing else could bring it back.
    void ShowAtStart(bool hideRequested);
    // Brings the window to the front for another start of the tool, which puts its own
    // box up right after.
    void ShowOnRequest();
    // Whether balloons and closing go through the tray at this moment.
    bool TrayAvailable();

    QTableView* DeviceTable() const;
    PrinterTableModel* Model() const { return m_pModel; }
    QSystemTrayIcon* TrayIcon() const { return m_pTrayIcon; }
    SettingsDialog* SettingDialog() const { return m_pAppSetting; }
    SharedPrinterList* PrinterList() const { return m_pSharedList; }
    QList<StatusFileReader*> StatusWorkers() const;
    QList<QAction*> TrayActions() const { return m_listTrayAction; }
    int LanguageIndex() const { return m_iLanguage; }

signals:

public slots:
    void SlotActivatedTrayIcon(QSystemTrayIcon::ActivationReason reason);
    void SlotTrayActionShow();
    void SlotTrayActionUpdateFW();
    void SlotTrayActionSetting();
    void SlotTrayActionExit();
    void SlotUpdatePrinterStatus(int row);
    void SlotUpdatePrinterList();
    // The settings' language choice (a LanguageChoice value) after OK.
    void SlotLanguageChosen(int choice);
    // Opens (or brings up) the details view of the row's printer.
    void OpenDetails(int row);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    const ToolReadCadence m_readCadence;
    void InitLog();
    void InitConfig();
    void InitLanguage();
    // Every text of the window, tray, table, dialog and notifications in m_iLanguage.
    void ApplyLanguage();
    void FitNameColumn();
    // The tray icon's tooltip and mark after the table changed.
    void RefreshTray();
    void InitDeviceTable();
    void InitTrayIcon();
    void InitThread();
    void CleanTempFile();
    void DebugOutputPrinterInfo();
    void DebugOutputPrinterStatus(int row);
    // The journal line of a state the table shows, when it differs from what it showed.
    void LogShownState(const stPrinterManager& printer, const QString& shownBefore);
    // A balloon at the tray icon, or a desktop notification when there is no tray.
    void ShowAlert(const ToolAlert& alert);
    void TrayAvailabilityChanged(bool available);
    // Asks one worker thread to stop and waits for it within the budget; frees the
    // worker and the thread only when the thread has ended. Returns whether it did.
    // Asks every worker to end, then waits for each; false when one did not end in time.
    bool StopWorkers();

    ToolWindowForm* ui = nullptr;
    QSystemTrayIcon* m_pTrayIcon = nullptr;
    QMenu* m_pTrayMenu = nullptr;
    QList<QAction*> m_listTrayAction;
    TrayPresence* m_pTrayPresence = nullptr;
    DesktopNotifier* m_pNotifier = nullptr;
    ListFileReader* m_pDeviceManage = nullptr;
    class CfgDirWatcher* m_pCfgDirWatcher = nullptr;
    WorkerThread* m_pDeviceManageThread = nullptr;
    JobCanceller* m_pCanceller = nullptr;
    WorkerThread* m_pCancellerThread = nullptr;
    PrinterTableModel* m_pModel = nullptr;
    AlertPolicy m_alerts;
    QList<WorkerThread*> m_listStatusThread;  // one status reader per row, in row order
    SettingsDialog* m_pAppSetting = nullptr;
    // Heap-held so that a worker that did not stop in time never sees it freed.
    SharedPrinterList* m_pSharedList = nullptr;
    int m_iWorkerCount = 0;
    int m_iLanguage = 0;
    QAction* m_pDetailsAction = nullptr;
    TrayStatus::Mark m_trayMark = TrayStatus::Mark::None;
    int m_iNameColumnWidth = 120;  // the design's width, scaled

};
