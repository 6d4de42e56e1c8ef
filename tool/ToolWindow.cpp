/*
 * Main window of printer-tool: a table of printers fed from a shared list, a tray icon and menu,
 * and the worker threads that fill the list. A ListFileReader thread rebuilds the list and signals
 * SlotUpdatePrinterList, which refreshes the model and starts one StatusFileReader thread per new
 * row. Each reader signals SlotUpdatePrinterStatus for its row and hands cancel requests straight
 * to the JobCanceller thread. Each read of the shared list here copies it under its mutex before
 * use. Alerts from m_alerts go to tray balloons when a tray exists and to desktop notifications
 * otherwise.
 */
#include "ToolWindow.h"

#include "EventLog.h"
#include "SettingsDialog.h"
#include "DesktopNotifier.h"
#include "DesktopScale.h"
#include "ToolListEntry.h"
#include "CfgDirWatcher.h"
#include "ListFileReader.h"
#include "WorkerThread.h"
#include "StatusFileReader.h"
#include "TrayPresence.h"
#include "ToolWindowForm.h"
#include "ToolTexts.h"
#include "PrinterRowTexts.h"
#include "PrinterTableModel.h"
#include "JobCanceller.h"
#include "PrinterDetailsView.h"
#include "ToolLanguage.h"
#include "ToolPreferences.h"
#include "TrayStatus.h"
#include "FileContract.h"
#include "DebugLog.h"
#include "VarnikPaths.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <mutex>
#include <QProcess>
#include <QStringList>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPointer>
#include <QSet>
#include <QTableView>
#include <QTimer>

namespace {

const char* const kIconPath = ":/Icon/Resource/Varnik.png";


// Converts to the local 8-bit encoding for the printf-style log; the returned array must outlive
// any constData pointer taken from it.
QByteArray Local(const QString& text)
{
    return text.toLocal8Bit();
}

// Joins the numeric codes with commas, e.g. codes 3 and 17 give "3,17"; an empty list gives an
// empty string.
QString CodeList(const QList<enErrorStatus>& codes)
{
    QStringList parts;
    for (enErrorStatus code : codes)
        parts.append(QString::number(static_cast<int>(code)));
    return parts.join(QLatin1Char(','));
}

}  // namespace

ToolWindow::ToolWindow(QWidget* parent, std::function<bool()> trayProbe, const ToolReadCadence& cadence)
    : QWidget(parent)
    , m_readCadence(cadence)
    , ui(new ToolWindowForm)
    , m_pTrayPresence(new TrayPresence(std::move(trayProbe), this))
    , m_pNotifier(new DesktopNotifier(ToolText(TEXT_TITLE, LANGUAGE_CHINESE), QString(), this))
    , m_pModel(new PrinterTableModel(this))
    , m_pSharedList(new SharedPrinterList)
{
    ui->setupUi(this);
    // The language must be known before the title and the other texts below are set.
    InitLanguage();
    setWindowIcon(QIcon(QString::fromLatin1(kIconPath)));

    const float factor = DesktopScale::Factor();
    // e.g. a 400 by 300 window with factor 1.5 becomes 600 by 450 and is then fixed at that size.
    if (DesktopScale::DesktopGeometry().width() > 1920)
        resize(static_cast<int>(width() * factor), static_cast<int>(height() * factor));

    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(width(), height());
    setWindowTitle(ToolText(TEXT_TITLE, m_iLanguage));
    DesktopScale::CenterOnDesktop(this);

    // Created without a parent, so it is a separate top-level window; the destructor deletes it.
    m_pAppSetting = new SettingsDialog(nullptr);
    connect(m_pAppSetting, &SettingsDialog::LanguageChosen, this, &ToolWindow::SlotLanguageChosen);
    m_iWorkerCount = 0;

    InitLog();
    InitConfig();
    InitDeviceTable();
    InitTrayIcon();
    InitThread();
    // Runs last because it relabels the tray actions, the details action and the dialog created
    // above.
    ApplyLanguage();
}

ToolWindow::~ToolWindow()
{
    // Threads stop before the list is freed; if a thread overran its budget, the list is left
    // allocated rather than deleted under it.
    const bool allStopped = StopWorkers();
    delete m_pAppSetting;
    delete ui;
    CleanTempFile();
    if (allStopped)
        delete m_pSharedList;
    else
        VLOG("a worker did not stop in time; its list stays allocated");
}

bool ToolWindow::StopWorkers()
{
    QList<WorkerThread*> threads = m_listStatusThread;
    if (m_pDeviceManageThread)
        threads.prepend(m_pDeviceManageThread);
    // Every loop sees the request at once, so all of them wind down in parallel.
    for (WorkerThread* thread : qAsConst(threads)) {
        if (thread->Worker())
            thread->Worker()->RequestQuit();
    }
    if (m_pCanceller)
        m_pCanceller->RequestQuit();
    bool allStopped = true;
    for (WorkerThread* thread : qAsConst(threads)) {
        if (thread->Stop(kThreadStopBudgetMs))
            delete thread;
        else
            allStopped = false;  // still running: neither its thread nor its worker may go
    }
    // A reader still running may still hand the canceller a request: it stays then.
    if (m_pCancellerThread && allStopped) {
        if (m_pCancellerThread->Stop(kThreadStopBudgetMs))
            delete m_pCancellerThread;
        else
            allStopped = false;
    }
    // The members are cleared even for threads left running, so later calls do not reach them.
    m_listStatusThread.clear();
    m_pDeviceManageThread = nullptr;
    m_pDeviceManage = nullptr;
    m_pCancellerThread = nullptr;
    m_pCanceller = nullptr;
    return allStopped;
}

// Collects the reader of each status thread, in row order.
QList<StatusFileReader*> ToolWindow::StatusWorkers() const
{
    QList<StatusFileReader*> workers;
    for (const WorkerThread* thread : m_listStatusThread)
        workers.append(thread->WorkerAs<StatusFileReader>());
    return workers;
}

QTableView* ToolWindow::DeviceTable() const
{
    return ui->tableDeviceManage;
}

void ToolWindow::InitLog()
{
    const QRect desktop = DesktopScale::DesktopGeometry();
    VLOG("desktop = %d, %d", desktop.width(), desktop.height());
}

void ToolWindow::InitConfig()
{
}

void ToolWindow::InitLanguage()
{
    m_iLanguage = ToolPreferences::EffectiveLanguage();
}

void ToolWindow::ApplyLanguage()
{
    setWindowTitle(ToolText(TEXT_TITLE, m_iLanguage));
    m_pNotifier->SetAppName(ToolText(TEXT_TITLE, m_iLanguage));
    m_pModel->SetLanguage(m_iLanguage);
    // Tray actions are relabelled by position, matching the order InitTrayIcon creates them: show,
    // updater, settings, exit.
    const int menuTexts[] = {TEXT_MENU_SHOW, TEXT_MENU_UPDATER, TEXT_MENU_SETTINGS, TEXT_MENU_EXIT};
    for (int i = 0; i < m_listTrayAction.size() && i < 4; ++i)
        m_listTrayAction.at(i)->setText(ToolText(menuTexts[i], m_iLanguage));
    if (m_pDetailsAction)
        m_pDetailsAction->setText(ToolText(TEXT_MENU_DETAILS, m_iLanguage));
    m_pAppSetting->SetLanguage(m_iLanguage);
    FitNameColumn();
    RefreshTray();
}

void ToolWindow::SlotLanguageChosen(int choice)
{
    const int language = ToolLanguage(LanguageChoiceFromInt(choice));
    // Nothing is redone when the choice maps to the language already shown.
    if (language == m_iLanguage)
        return;
    m_iLanguage = language;
    ApplyLanguage();
    // Open notifications say the same in the new language.
    for (const ToolAlert& alert : m_alerts.LanguageChanged(m_iLanguage))
        ShowAlert(alert);
}

void ToolWindow::CleanTempFile()
{
}

void ToolWindow::InitDeviceTable()
{
    VLOG("InitDeviceTable start");
    m_pModel->SetLanguage(m_iLanguage);
    QTableView* table = ui->tableDeviceManage;
    table->setModel(m_pModel);
    table->horizontalHeader()->setStretchLastSection(true);
    // Cells cannot be edited from the table.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A long queue name keeps its start and its end; the cell's tooltip has all of it.
    table->setTextElideMode(Qt::ElideMiddle);
    table->resizeRowsToContents();
    // Double-click and the context menu's details entry both go through OpenDetails with the row.
    connect(table, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { OpenDetails(index.row()); });
    m_pDetailsAction = new QAction(ToolText(TEXT_MENU_DETAILS, m_iLanguage), this);
    connect(m_pDetailsAction, &QAction::triggered, this, [this] {
        const QModelIndex current = ui->tableDeviceManage->currentIndex();
        if (current.isValid())
            OpenDetails(current.row());
    });
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    // The context menu adds details only over a row, selecting that row first so the details
    // action opens it; the tray entries are always present.
    connect(table, &QWidget::customContextMenuRequested, this, [this, table](const QPoint& at) {
        const QModelIndex index = table->indexAt(at);
        QMenu menu(this);
        if (index.isValid()) {
            table->setCurrentIndex(index);
            menu.addAction(m_pDetailsAction);
            menu.addSeparator();
        }
        menu.addActions(m_listTrayAction);
        // The request position is relative to the viewport, hence the mapping to global
        // coordinates for exec.
        menu.exec(table->viewport()->mapToGlobal(at));
    });
    // A reset can change the longest name, so the name column is fitted again.
    connect(m_pModel, &QAbstractItemModel::modelReset, this, &ToolWindow::FitNameColumn);

    float factor = 1.0f;
    if (DesktopScale::DesktopGeometry().width() > 1920) {
        factor = DesktopScale::Factor();
        DesktopScale::ScaleGeometry(table, factor);
    }
    // Design widths, scaled on wide desktops; e.g. factor 1.5 gives 180, 225, 127 and 277.
    const int widths[] = {120, 150, 85, 185};
    for (int column = 0; column < 4; ++column)
        table->setColumnWidth(column, static_cast<int>(widths[column] * factor));
    // The first column's scaled width is the minimum that FitNameColumn never goes below.
    m_iNameColumnWidth = table->columnWidth(0);
    VLOG("InitDeviceTable end");
}

void ToolWindow::InitTrayIcon()
{
    VLOG("InitTrayIcon start");
    m_pTrayIcon = new QSystemTrayIcon(this);
    m_pTrayIcon->setIcon(QIcon(QString::fromLatin1(kIconPath)));
    m_pTrayIcon->setToolTip(ToolText(TEXT_TITLE, m_iLanguage));
    connect(m_pTrayIcon, &QSystemTrayIcon::activated, this, &ToolWindow::SlotActivatedTrayIcon);
    // Any row change may change the worst mark and the tooltip, so the tray follows both signals.
    connect(m_pModel, &QAbstractItemModel::modelReset, this, &ToolWindow::RefreshTray);
    connect(m_pModel, &QAbstractItemModel::dataChanged, this, &ToolWindow::RefreshTray);

    // Pairs each text id with its slot, so the creation order sets the menu order that
    // ApplyLanguage relies on.
    struct Entry
    {
        int text;
        void (ToolWindow::*slot)();
    };
    const Entry entries[] = {
        {TEXT_MENU_SHOW, &ToolWindow::SlotTrayActionShow},
        {TEXT_MENU_UPDATER, &ToolWindow::SlotTrayActionUpdateFW},
        {TEXT_MENU_SETTINGS, &ToolWindow::SlotTrayActionSetting},
        {TEXT_MENU_EXIT, &ToolWindow::SlotTrayActionExit},
    };
    for (const Entry& entry : entries) {
        auto* action = new QAction(ToolText(entry.text, m_iLanguage), this);
        connect(action, &QAction::triggered, this, entry.slot);
        m_listTrayAction.append(action);
    }

    m_pTrayMenu = new QMenu(this);
    for (QAction* action : qAsConst(m_listTrayAction))
        m_pTrayMenu->addAction(action);
    m_pTrayIcon->setContextMenu(m_pTrayMenu);
    // Without a tray the same entries (settings, exit) are on the window's own context menu.
    addActions(m_listTrayAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    // Visible even without a tray: Qt docks the icon when a tray host appears later.
    m_pTrayIcon->setVisible(true);
    connect(m_pTrayPresence, &TrayPresence::AvailabilityChanged, this,
            &ToolWindow::TrayAvailabilityChanged);
    VLOG("InitTrayIcon end");
}

void ToolWindow::InitThread()
{
    VLOG("InitThread start");
    m_pDeviceManage = new ListFileReader(nullptr);
    // The list reader gets the shared list before its thread starts.
    m_pDeviceManage->Init(m_pSharedList);
    m_pDeviceManage->SetPassInterval(m_readCadence.listPassMs);
    m_pDeviceManageThread = new WorkerThread(m_pDeviceManage);
    m_pCanceller = new JobCanceller(nullptr);
    m_pCancellerThread = new WorkerThread(m_pCanceller);

    connect(m_pDeviceManage, &ListFileReader::SgnUpdatePrinterList, this,
            &ToolWindow::SlotUpdatePrinterList);
    // Stopped queues become the model's paused set; duplicate names collapse in the set.
    connect(m_pDeviceManage, &ListFileReader::SgnUpdateStoppedQueues, this, [this](const QStringList& queues) {
        m_pModel->SetPausedQueues(QSet<QString>(queues.begin(), queues.end()));
    });
    // A file replaced by printer-service is read at once instead of at the next pass.
    m_pCfgDirWatcher = new CfgDirWatcher(this);
    connect(m_pCfgDirWatcher, &CfgDirWatcher::Changed, this, [this] {
        m_pDeviceManage->Wake();
        for (WorkerThread* thread : qAsConst(m_listStatusThread))
            thread->Worker()->Wake();
    });

    // Only the list reader and the canceller start here; status readers start when the list
    // arrives.
    m_pDeviceManageThread->Start();
    m_pCancellerThread->Start();
    VLOG("InitThread end");
}

void ToolWindow::SlotUpdatePrinterList()
{
    QList<stPrinterManager> printers;
    {
        std::lock_guard<std::mutex> lock(m_pSharedList->mutex);
        // A copy is taken under the lock so that model updates and logging run outside it.
        printers = m_pSharedList->list;
    }
    const int n = printers.size();
    // A row starts as off-line; a reader may already have filled in its entry before this
    // refresh, and reports nothing more until the printer changes.
    const QString offline = StatusLanguageText(PRINTER_STATUS_OFFLINE, m_iLanguage);
    QStringList names;
    for (const stPrinterManager& printer : qAsConst(printers)) {
        names.append(printer.stInfo.strPrinterName);
        // Each printer is compared with the off-line text a new row starts with, so only printers
        // already read as something else get a log line.
        LogShownState(printer, offline);
    }
    m_pModel->SetPrinters(printers);
    for (const ToolAlert& alert : m_alerts.PrintersListed(names))
        ShowAlert(alert);

    // Rows that already had a reader keep it: a reader idles while its row is absent
    // and serves the row again when the list grows back.
    for (int i = m_listStatusThread.size(); i < n; ++i) {
        // e.g. with 2 readers and 3 printers only index 2 gets a reader here; with 1 printer both
        // readers stay.
        auto* worker = new StatusFileReader(nullptr);
        worker->Init(i, m_pSharedList);
        worker->SetPassInterval(m_readCadence.statusPassMs);
        connect(worker, &StatusFileReader::SgnUpdatePrinterStatus, this,
                &ToolWindow::SlotUpdatePrinterStatus);
        // Straight from the reader's thread: the canceller takes requests from any thread.
        JobCanceller* canceller = m_pCanceller;
        // Captures the canceller pointer by value rather than this, so the call reads no window
        // members from the reader's thread.
        connect(worker, &StatusFileReader::SgnPrinterCancelling, worker,
                [canceller](const QString& queue) { canceller->Request(queue); }, Qt::DirectConnection);
        auto* thread = new WorkerThread(worker);
        thread->Start();
        m_listStatusThread.append(thread);
    }
    // Readers are never removed here, so this count only grows.
    m_iWorkerCount = m_listStatusThread.size();

    DebugOutputPrinterInfo();
}

void ToolWindow::SlotUpdatePrinterStatus(int row)
{
    stPrinterManager printer;
    {
        std::lock_guard<std::mutex> lock(m_pSharedList->mutex);
        // The list may have shrunk since the reader reported this row.
        if (row < 0 || row >= m_pSharedList->list.size())
            return;
        printer = m_pSharedList->list.at(row);
    }
    // A report can arrive before the list refresh that gives its row a line; its alert is
    // shown all the same, and that refresh shows the row's state then.
    for (const ToolAlert& alert : m_alerts.StateRead(printer.stInfo.strPrinterName, printer.stState, m_iLanguage))
        ShowAlert(alert);
    // The state cell is read before the update so that a log line appears only when its text
    // changes.
    const QString before = m_pModel->CellText(row, PrinterTableModel::StateColumn);
    const QString path = FileContract::statusFilePath(printer.stInfo.strPrinterName);
    // An empty path gives a null time instead of asking QFileInfo.
    const QDateTime readAt = path.isEmpty() ? QDateTime() : QFileInfo(path).lastModified();
    if (!m_pModel->UpdatePrinter(row, printer, readAt))
        return;
    LogShownState(printer, before);

    DebugOutputPrinterStatus(row);
}

void ToolWindow::LogShownState(const stPrinterManager& printer, const QString& shownBefore)
{
    // One line per change of what the table shows, not per toner step.
    const QString shown = PrinterRowTexts::StateText(printer.stState, m_iLanguage);
    if (shown != shownBefore)
        EventLog::Write(EventLog::Level::Info, QStringLiteral("[%1] shown: %2").arg(printer.stInfo.strPrinterName, shown));
}

void ToolWindow::ShowAlert(const ToolAlert& alert)
{
    if (TrayAvailable()) {
        // A balloon cannot be changed or taken back: only a new fault shows one.
        if (alert.action == ToolAlert::Action::Show)
            m_pTrayIcon->showMessage(alert.title, alert.body,
                                     alert.critical ? QSystemTrayIcon::Critical : QSystemTrayIcon::Warning, kBalloonMs);
        // With a tray, update and close alerts show nothing.
        return;
    }
    // A desktop notification can be closed by its title, so a Close alert withdraws an earlier
    // one.
    if (alert.action == ToolAlert::Action::Close) {
        m_pNotifier->Close(alert.title);
        return;
    }
    m_pNotifier->Notify(alert.title, alert.body,
                        alert.critical ? DesktopNotifier::Urgency::Critical : DesktopNotifier::Urgency::Normal,
                        kBalloonMs);
}

bool ToolWindow::TrayAvailable()
{
    return m_pTrayPresence->Available();
}

void ToolWindow::ShowAtStart(bool hideRequested)
{
    if (!hideRequested) {
        show();
        return;
    }
    // On a hidden start with no tray yet, the window shows after kTrayGraceMs unless a tray
    // appeared or it was shown in the meantime.
    hide();
    if (TrayAvailable())
        return;
    // A tray host that starts with the session may come up a moment after the tool.
    QTimer::singleShot(kTrayGraceMs, this, [this] {
        if (isHidden() && !TrayAvailable())
            show();
    });
}

void ToolWindow::ShowOnRequest()
{
    SlotTrayActionShow();
    // The window system must have the raise before the other start maps its box.
    QGuiApplication::sync();
}

void ToolWindow::TrayAvailabilityChanged(bool available)
{
    VLOG("system tray %s", available ? "available" : "gone");
    // A window hidden in a tray that went away would be out of reach.
    if (!available && isHidden())
        showMinimized();
}

void ToolWindow::DebugOutputPrinterInfo()
{
    // Logs from a copy so the VLOG calls do not hold the list mutex.
    QList<stPrinterManager> printers;
    {
        std::lock_guard<std::mutex> lock(m_pSharedList->mutex);
        printers = m_pSharedList->list;
    }
    VLOG("printer number=%d", static_cast<int>(printers.size()));
    for (int i = 0; i < printers.size(); ++i) {
        const stPrinterInfo& info = printers.at(i).stInfo;
        const QByteArray name = Local(info.strPrinterName);
        VLOG("printer[%d] %s=%s", i, name.constData(), Local(info.strPort).constData());
        VLOG("%s: enType=%s", name.constData(), Local(info.enType).constData());
        VLOG("%s: iConnectType=%d", name.constData(), static_cast<int>(info.iConnectType));
    }
}

void ToolWindow::DebugOutputPrinterStatus(int row)
{
    stPrinterManager printer;
    {
        std::lock_guard<std::mutex> lock(m_pSharedList->mutex);
        if (row < 0 || row >= m_pSharedList->list.size())
            return;
        printer = m_pSharedList->list.at(row);
    }
    const stPrinterState& s = printer.stState;
    const QByteArray name = Local(printer.stInfo.strPrinterName);
    // n points into name, which lives until the end of the function.
    const char* n = name.constData();
    VLOG("printer[%d]=%s", row, n);
    VLOG("%s: strPrinterSerialNumber=%s", n, Local(s.strPrinterSerialNumber).constData());
    VLOG("%s: enCurrentStatus=%d", n, s.enCurrentStatus);
    VLOG("%s: strFWVersion=%s", n, Local(s.strFWVersion).constData());
    VLOG("%s: strVenderName=%s", n, Local(s.strVenderName).constData());
    VLOG("%s: strProductName=%s", n, Local(s.strProductName).constData());
    VLOG("%s: iNumberOfError=%d", n, s.iNumberOfError);
    VLOG("%s: iNumberOfWarning=%d", n, s.iNumberOfWarning);
    VLOG("%s: error code=%s", n, Local(CodeList(s.listError)).constData());
    VLOG("%s: warning code=%s", n, Local(CodeList(s.listWarning)).constData());
    VLOG("%s: strSupplySerialNumber=%s", n, Local(s.strSupplySerialNumber).constData());
    VLOG("%s: enSpplyType=%d", n, s.enSpplyType);
    VLOG("%s: dwRemainingToner=%lu", n, static_cast<unsigned long>(s.dwRemainingToner));
    VLOG("%s: dwWasteToner=%lu", n, static_cast<unsigned long>(s.dwWasteToner));
    VLOG("%s: dwOPCRotation=%lu", n, static_cast<unsigned long>(s.dwOPCRotation));
    VLOG("%s: dwNumberOfPages=%lu", n, static_cast<unsigned long>(s.dwNumberOfPages));
    VLOG("%s: dwNumberOfPrint=%lu", n, static_cast<unsigned long>(s.dwNumberOfPrint));
    VLOG("%s: dwPrintDotsCount=%lu", n, static_cast<unsigned long>(s.dwPrintDotsCount));
    VLOG("%s: dwPrinterNumOfPages=%lu", n, static_cast<unsigned long>(s.dwPrinterNumOfPages));
    VLOG("%s: dwPrinterNumOfPrint=%lu", n, static_cast<unsigned long>(s.dwPrinterNumOfPrint));
}

void ToolWindow::SlotActivatedTrayIcon(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        SlotTrayActionShow();
}

void ToolWindow::SlotTrayActionShow()
{
    // An active window is left as it is; otherwise it is restored, raised and given focus.
    if (!isActiveWindow()) {
        showNormal();
        raise();
        activateWindow();
    }
}

void ToolWindow::SlotTrayActionUpdateFW()
{
    // Started detached, so the updater keeps running after the tool exits.
    QProcess::startDetached(VarnikPaths::FirmwareUpdater(), QStringList());
}

void ToolWindow::SlotTrayActionSetting()
{
    m_pAppSetting->show();
}

void ToolWindow::SlotTrayActionExit()
{
    // Closing the dialog goes through its closeEvent, which hides it and reloads the stored
    // values.
    m_pAppSetting->close();
    hide();
    m_pTrayIcon->setVisible(false);
    // Only quit requests are made here; the waiting and deleting happen in StopWorkers from the
    // destructor.
    for (StatusFileReader* worker : StatusWorkers())
        worker->RequestQuit();
    if (m_pDeviceManage)
        m_pDeviceManage->RequestQuit();
    if (m_pCanceller)
        m_pCanceller->RequestQuit();
    QCoreApplication::quit();
}

void ToolWindow::closeEvent(QCloseEvent* event)
{
    // Without a tray a hidden window could not be brought back: it goes to the task bar.
    if (TrayAvailable())
        hide();
    else
        showMinimized();
    // Ignoring the close keeps the window and its workers alive; only the exit entry quits.
    event->ignore();
}

void ToolWindow::changeEvent(QEvent* /*event*/)
{
}

void ToolWindow::FitNameColumn()
{
    // The design's width for short names; wider for the longest name, as long as the
    // other columns keep their widths and the state column keeps the design's.
    QTableView* table = ui->tableDeviceManage;
    const QFontMetrics metrics(table->font());
    int needed = 0;
    for (int row = 0; row < m_pModel->rowCount(); ++row)
        needed = qMax(needed, metrics.horizontalAdvance(m_pModel->CellText(row, PrinterTableModel::NameColumn)));
    // The widest name in the table's font, plus the focus frame margin on both sides and 8 pixels.
    needed += 2 * table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 8;
    const int others = table->columnWidth(1) + table->columnWidth(2) + kStateColumnMinWidth;
    // e.g. a 600-pixel table with a 1-pixel frame, a 30-pixel header and 300 for the others leaves
    // room 268; needed 350 gives 268, needed 100 gives the 120 minimum.
    const int room = table->width() - 2 * table->frameWidth() - table->verticalHeader()->sizeHint().width() - others;
    table->setColumnWidth(0, qMax(m_iNameColumnWidth, qMin(needed, room)));
}

void ToolWindow::RefreshTray()
{
    if (!m_pTrayIcon)
        return;
    const TrayStatus::Mark mark = TrayStatus::WorstMark(*m_pModel);
    // The icon is rebuilt only when the worst mark changes; the tooltip is refreshed each time.
    if (mark != m_trayMark) {
        m_trayMark = mark;
        m_pTrayIcon->setIcon(TrayStatus::MarkedIcon(QIcon(QString::fromLatin1(kIconPath)), mark));
    }
    m_pTrayIcon->setToolTip(TrayStatus::ToolTip(*m_pModel, ToolText(TEXT_TITLE, m_iLanguage)));
}

void ToolWindow::OpenDetails(int row)
{
    const stPrinterManager* printer = m_pModel->Printer(row);
    if (printer == nullptr)
        return;
    const QString queue = printer->stInfo.strPrinterName;
    // An open details view for the same queue is brought forward instead of opening a second one;
    // views are found among the window's children.
    for (PrinterDetailsView* open : findChildren<PrinterDetailsView*>()) {
        if (open->Queue() == queue) {
            open->raise();
            open->activateWindow();
            return;
        }
    }
    auto* view = new PrinterDetailsView(m_pModel, queue, this);
    // As a child for ownership, the view needs the Window flag to appear as its own window instead
    // of inside this one.
    view->setWindowFlags(view->windowFlags() | Qt::Window);
    view->show();
}
