// The details of one printer (vendor, serials, firmware, counters, faults with their
// remedies, time of the last reply), kept current while open: it follows the table model.
#pragma once

#include <QDialog>
#include <QString>

class PrinterTableModel;
class QFormLayout;
class QPushButton;

class PrinterDetailsView : public QDialog
{
    Q_OBJECT

public:
    PrinterDetailsView(PrinterTableModel* model, const QString& queue, QWidget* parent = nullptr);

    QString Queue() const { return m_queue; }
    // The label and value of every line shown, for tests and accessibility.
    QList<QPair<QString, QString>> ShownLines() const { return m_lines; }

public slots:
    void Refresh();

private:
    PrinterTableModel* m_model;
    QString m_queue;
    QFormLayout* m_form = nullptr;
    QPushButton* m_close = nullptr;
    QList<QPair<QString, QString>> m_lines;
};
