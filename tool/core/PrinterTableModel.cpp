/*
 * Holds one Row per printer entry, pairing the entry with the time its state was last read, and
 * turns rows into cells through PrinterRowTexts in the current language. SetPrinters replaces
 * every row with a model reset, while UpdatePrinter and SetPausedQueues change rows in place and
 * signal only the cells they touch. Paused queues are kept as a set of queue names, checked
 * against each row's printer name when the state cell is built. Views read through data(), which
 * routes the display and tooltip roles to CellText and CellToolTip.
 */
#include "PrinterTableModel.h"

#include "FileContract.h"
#include "PrinterRowTexts.h"
#include "ToolTexts.h"

PrinterTableModel::PrinterTableModel(QObject* parent)
    : QAbstractTableModel(parent)
    , m_language(LANGUAGE_CHINESE)
{
}

void PrinterTableModel::SetLanguage(int language)
{
    if (language == m_language)
        return;
    m_language = language;
    // Headers are signalled even for an empty table, since they show without rows.
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    // With no rows, index(0, 0) would be invalid, so no data change is signalled.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, 0), index(m_rows.size() - 1, ColumnCount - 1));
}

void PrinterTableModel::SetPrinters(const QList<stPrinterManager>& printers)
{
    // A reset, not row inserts, because every row may change; views drop their selections and
    // persistent indexes.
    beginResetModel();
    m_rows.clear();
    for (const stPrinterManager& printer : printers)
        m_rows.append(Row{printer, QDateTime()});
    endResetModel();
}

bool PrinterTableModel::UpdatePrinter(int row, const stPrinterManager& printer, const QDateTime& readAt)
{
    if (row < 0 || row >= m_rows.size())
        return false;
    Row& shown = m_rows[row];
    // A reader may report for a row index that a later SetPrinters has given to another printer;
    // this check keeps such news off the wrong row.
    if (!FileContract::isSamePrinter(shown.printer.stInfo, printer.stInfo))
        return false;
    shown.printer = printer;
    // An invalid readAt keeps the previous read time while the entry itself is still replaced.
    if (readAt.isValid())
        shown.lastRead = readAt;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    return true;
}

void PrinterTableModel::SetPausedQueues(const QSet<QString>& queues)
{
    if (queues == m_paused)
        return;
    // The old set is kept so that only rows whose paused mark flips get signalled. Example: going
    // from {A} to {B} repaints the state cells of A and B, and no other row.
    const QSet<QString> before = m_paused;
    m_paused = queues;
    for (int row = 0; row < m_rows.size(); ++row) {
        const QString& queue = m_rows.at(row).printer.stInfo.strPrinterName;
        if (before.contains(queue) != m_paused.contains(queue))
            emit dataChanged(index(row, StateColumn), index(row, StateColumn));
    }
}

const stPrinterManager* PrinterTableModel::Printer(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return nullptr;
    // Points into the model's storage: an UpdatePrinter overwrites what it points to, and
    // SetPrinters destroys it.
    return &m_rows.at(row).printer;
}

QDateTime PrinterTableModel::LastRead(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return QDateTime();
    return m_rows.at(row).lastRead;
}

int PrinterTableModel::RowOf(const QString& queue) const
{
    // A linear search by queue name; if two rows share a name, the first one is returned.
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).printer.stInfo.strPrinterName == queue)
            return row;
    }
    return -1;
}

int PrinterTableModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : m_rows.size();
}

int PrinterTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString PrinterTableModel::CellText(int row, int column) const
{
    const stPrinterManager* printer = Printer(row);
    if (printer == nullptr)
        return QString();
    switch (column) {
    case NameColumn:
        return printer->stInfo.strPrinterName;
    case ConnectionColumn:
        return PrinterRowTexts::ConnectionText(printer->stInfo, m_language);
    case TonerColumn:
        return PrinterRowTexts::TonerText(*printer);
    case StateColumn:
        // The paused mark depends on m_paused, which is why SetPausedQueues signals this column.
        return PrinterRowTexts::StateText(printer->stState, m_language, IsPaused(printer->stInfo.strPrinterName));
    default:
        return QString();
    }
}

QString PrinterTableModel::CellToolTip(int row, int column) const
{
    const stPrinterManager* printer = Printer(row);
    if (printer == nullptr)
        return QString();
    switch (column) {
    case NameColumn:
        // The full name as a tooltip, for when the cell is too narrow to show all of it.
        return printer->stInfo.strPrinterName;
    case StateColumn:
        return PrinterRowTexts::FaultsText(printer->stState, m_language);
    default:
        return QString();
    }
}

QVariant PrinterTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.parent().isValid())
        return QVariant();
    if (role == Qt::DisplayRole)
        return CellText(index.row(), index.column());
    if (role == Qt::ToolTipRole) {
        const QString tip = CellToolTip(index.row(), index.column());
        // An empty text becomes a null variant, so the view shows no tooltip at all rather than an
        // empty one.
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    return QVariant();
}

QVariant PrinterTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section + 1;
    // Ordered like the Column enum, so a section number indexes it directly.
    static const int headers[ColumnCount] = {TEXT_HEADER_NAME, TEXT_HEADER_CONNECTION, TEXT_HEADER_TONER,
                                             TEXT_HEADER_STATE};
    if (section < 0 || section >= ColumnCount)
        return QVariant();
    return ToolText(headers[section], m_language);
}

Qt::ItemFlags PrinterTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Shown, selectable, never edited.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
