// Runs the tray window of printer-tool (hidden) and prints every change of a row of
// its device table, with the CLOCK_MONOTONIC time of the change, so that a script can
// measure how long a printer's state takes to reach the table:
//   ROW <monotonic ns> <row> <name>\t<connection>\t<toner>\t<state>
// The table is looked at whenever its model reports a change and every 10 ms.
#include "ToolWindow.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

long long MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

QString CellText(const QTableView* table, int row, int column)
{
    return table->model()->index(row, column).data(Qt::DisplayRole).toString();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ToolWindow window;
    window.hide();
    QTableView* table = window.DeviceTable();
    if (!table || !table->model()) {
        std::fprintf(stderr, "tool-probe: the window has no device table\n");
        return 1;
    }

    QStringList lastRows;
    auto report = [table, &lastRows]() {
        const long long now = MonotonicNs();
        const int rows = table->model()->rowCount();
        while (lastRows.size() < rows)
            lastRows.append(QString());
        for (int row = 0; row < rows; ++row) {
            QStringList cells;
            for (int column = 0; column < table->model()->columnCount(); ++column)
                cells.append(CellText(table, row, column));
            const QString line = cells.join(QLatin1Char('\t'));
            if (line != lastRows[row]) {
                lastRows[row] = line;
                std::printf("ROW %lld %d %s\n", now, row, line.toUtf8().constData());
                std::fflush(stdout);
            }
        }
    };
    QObject::connect(table->model(), &QAbstractItemModel::dataChanged, table, report);
    QObject::connect(table->model(), &QAbstractItemModel::modelReset, table, report);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, table, report);
    timer.start(10);
    std::printf("READY %lld\n", MonotonicNs());
    std::fflush(stdout);
    return app.exec();
}
