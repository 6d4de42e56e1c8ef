// The rows of printer-tool's device table: one per entry of the printer list, in list
// order, with the queue, its connection, the remaining toner and the state, and as
// tooltips the full queue name and every current fault with its remedy.
#pragma once

#include "PrinterRecords.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

class PrinterTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        NameColumn = 0,
        ConnectionColumn = 1,
        TonerColumn = 2,
        StateColumn = 3,
        ColumnCount = 4
    };

    explicit PrinterTableModel(QObject* parent = nullptr);

    // Every text follows (headers included).
    void SetLanguage(int language);
    int Language() const { return m_language; }

    // A new list: one row per entry, each showing the state its entry holds (a fresh
    // entry shows off-line; a reader may already have filled one in).
    void SetPrinters(const QList<stPrinterManager>& printers);
    // A reader's news for one row; false (nothing changes) when the row does not exist
    // or holds another printer by now.
    bool UpdatePrinter(int row, const stPrinterManager& printer, const QDateTime& readAt = QDateTime());
    // Queues that the scheduler holds stopped: their state cells carry the paused mark.
    void SetPausedQueues(const QSet<QString>& queues);
    bool IsPaused(const QString& queue) const { return m_paused.contains(queue); }

    // The entry shown in a row; nullptr outside the table.
    const stPrinterManager* Printer(int row) const;
    // When the row's state was last read from its status file; null before the first read.
    QDateTime LastRead(int row) const;
    // The row of a queue, or -1.
    int RowOf(const QString& queue) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The text of a cell as the table shows it.
    QString CellText(int row, int column) const;
    // The tooltip of a cell; empty when it has none.
    QString CellToolTip(int row, int column) const;

private:
    struct Row
    {
        stPrinterManager printer;
        QDateTime lastRead;
    };
    QList<Row> m_rows;
    QSet<QString> m_paused;
    int m_language;
};
