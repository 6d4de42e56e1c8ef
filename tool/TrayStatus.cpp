/*
 * Works out the tray icon's look from the printer table model. WorstMark scans the rows for the
 * worst fault, ToolTip lists each row's name and state cells under a title, and MarkedIcon paints
 * a mark for a fault onto a copy of the base icon. None of these functions keeps state; the caller
 * takes the mark from WorstMark and passes it to MarkedIcon.
 */
#include "TrayStatus.h"

#include "PrinterTableModel.h"

#include <QPainter>
#include <QPixmap>
#include <QStringList>

namespace TrayStatus {

Mark WorstMark(const PrinterTableModel& model)
{
    Mark worst = Mark::None;
    for (int row = 0; row < model.rowCount(); ++row) {
        const stPrinterManager* printer = model.Printer(row);
        // An error ends the scan at once, since nothing ranks above it; a warning only raises the
        // result, so a later row's error still wins.
        if (!printer->stState.listError.isEmpty())
            return Mark::Error;
        if (!printer->stState.listWarning.isEmpty())
            worst = Mark::Warning;
    }
    return worst;
}

QString ToolTip(const PrinterTableModel& model, const QString& title)
{
    QStringList lines{title};
    for (int row = 0; row < model.rowCount(); ++row)
        lines.append(model.CellText(row, PrinterTableModel::NameColumn) + QStringLiteral(": ")
                     + model.CellText(row, PrinterTableModel::StateColumn));
    return lines.join(QLatin1Char('\n'));
}

QIcon MarkedIcon(const QIcon& base, Mark mark)
{
    if (mark == Mark::None)
        return base;
    const int size = 64;
    // A base icon with no pixmap at this size gets a transparent 64×64 canvas instead, so the mark
    // still shows on its own.
    QPixmap pixmap = base.pixmap(size, size);
    if (pixmap.isNull()) {
        pixmap = QPixmap(size, size);
        pixmap.fill(Qt::transparent);
    }
    const bool error = mark == Mark::Error;
    const QIcon themed = QIcon::fromTheme(error ? QStringLiteral("dialog-error") : QStringLiteral("dialog-warning"));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The lower-right quarter of the icon: for size 64, a 32×32 square whose top-left corner is at
    // (32, 32).
    const QRect corner(size / 2, size / 2, size / 2, size / 2);
    if (!themed.isNull()) {
        themed.paint(&painter, corner);
    } else {
        // Without a themed icon, the mark is a filled circle in one of two colours, with a white
        // outline and a bold "!" a third of the icon high.
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(error ? QColor(0xd0, 0x20, 0x20) : QColor(0xf0, 0xb0, 0x00));
        painter.drawEllipse(corner.adjusted(1, 1, -1, -1));
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(size / 3);
        painter.setFont(font);
        painter.drawText(corner, Qt::AlignCenter, QStringLiteral("!"));
    }
    // Painting is ended before the pixmap is handed to QIcon.
    painter.end();
    return QIcon(pixmap);
}

}  // namespace TrayStatus
