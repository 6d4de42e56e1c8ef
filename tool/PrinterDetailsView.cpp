/*
 * A self-deleting dialog that shows one printer's details as label-value rows, found by queue name
 * in the table model. It refreshes on every data change, reset or header change of the model, and
 * its title and button text follow the model's language.
 */
#include "PrinterDetailsView.h"

#include "PrinterDetails.h"
#include "PrinterTableModel.h"
#include "ToolTexts.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

PrinterDetailsView::PrinterDetailsView(PrinterTableModel* model, const QString& queue, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
    , m_queue(queue)
{
    setObjectName(QStringLiteral("PrinterDetailsView"));
    // The dialog deletes itself when closed, so no caller may keep its pointer past that.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    m_form = new QFormLayout;
    layout->addLayout(m_form);
    m_close = new QPushButton(this);
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);
    layout->addWidget(m_close, 0, Qt::AlignRight);
    // Any change of the table may concern this printer: a new state, a list refresh, a language.
    connect(model, &QAbstractItemModel::dataChanged, this, &PrinterDetailsView::Refresh);
    connect(model, &QAbstractItemModel::modelReset, this, &PrinterDetailsView::Refresh);
    connect(model, &QAbstractItemModel::headerDataChanged, this, &PrinterDetailsView::Refresh);
    Refresh();
}

void PrinterDetailsView::Refresh()
{
    const int language = m_model->Language();
    setWindowTitle(ToolText(TEXT_DETAILS_TITLE, language) + QStringLiteral(" - ") + m_queue);
    m_close->setText(ToolText(TEXT_DETAILS_CLOSE, language));
    const int row = m_model->RowOf(m_queue);
    // When the model has no printer for the queue, the lines stay empty and the form is cleared.
    const stPrinterManager* printer = m_model->Printer(row);
    QList<QPair<QString, QString>> lines;
    if (printer != nullptr)
        lines = PrinterDetails::Lines(*printer, language, m_model->IsPaused(m_queue), m_model->LastRead(row));
    // Unchanged lines leave the form alone, so a refresh caused by another row neither rebuilds
    // the labels nor loses a text selection.
    if (lines == m_lines)
        return;
    m_lines = lines;
    while (m_form->rowCount() > 0)
        m_form->removeRow(0);
    for (const auto& line : qAsConst(m_lines)) {
        auto* value = new QLabel(line.second, this);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_form->addRow(line.first, value);
    }
}
