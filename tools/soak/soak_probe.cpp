// Prints one line per printer of the installation root's printer list, as printer-tool
// decodes it: name, state, remaining toner, errors and warnings (tab separated).
// Uses the tool's list worker and one pass of its status reader per row.
#include "ListFileReader.h"
#include "StatusFileReader.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

namespace {

QString JoinCodes(const QList<enErrorStatus>& list)
{
    QStringList parts;
    for (enErrorStatus value : list)
        parts << QString::number(static_cast<int>(value));
    return parts.isEmpty() ? QStringLiteral("-") : parts.join(QLatin1Char(','));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    ListFileReader listReader;
    SharedPrinterList shared;
    shared.list = ListFileReader::GetInitPrinterList(listReader.GetPrinterInfo(true));

    QTextStream out(stdout);
    out.setCodec("UTF-8");
    for (int row = 0; row < shared.list.size(); ++row) {
        StatusFileReader reader;
        reader.Init(row, &shared);
        reader.RunPass();
        stPrinterManager entry;
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            entry = shared.list.at(row);
        }
        out << entry.stInfo.strPrinterName << '\t' << entry.stState.enCurrentStatus << '\t'
            << entry.stState.dwRemainingToner << '\t' << JoinCodes(entry.stState.listError) << '\t'
            << JoinCodes(entry.stState.listWarning) << '\n';
    }
    return 0;
}
