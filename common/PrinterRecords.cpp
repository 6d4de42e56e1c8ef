/*
 * Supported-model tables, plus helpers that reset records, build list entries, compare states and
 * match models or USB URIs against the tables.
 */
#include "PrinterRecords.h"

const QList<stModelInfo> c_stModelInfoList = {
    {QStringLiteral("KL4410%20Vaz"), QStringLiteral("Varnik KL4410 Pro"),
     QStringLiteral("Varnik_KL4410Pro.ppd"), 0x300E, 0x30A1},
    {QStringLiteral("KL3310"), QStringLiteral("Varnik KL3310"), QStringLiteral("Varnik_KL3310.ppd"),
     0x300E, 0x30A2},
};

const QStringList KZModelName = {
    QStringLiteral("KL4410 Pro"),
    QStringLiteral("KL4410-Pro"),
    QStringLiteral("KL3310"),
};

void initStPrinterInfo(stPrinterInfo& info)
{
    // Assigning a default-constructed record empties every string and sets the connection to
    // Unknown.
    info = stPrinterInfo();
}

void initStPrinterState(stPrinterState& state)
{
    state = stPrinterState();
}

QList<stPrinterManager> initPrinterManagerList(const QList<stPrinterInfo>& list)
{
    QList<stPrinterManager> result;
    result.reserve(list.size());
    for (const stPrinterInfo& info : list) {
        // A new entry starts with no jobs and bNeedStatus false, both from the member defaults.
        stPrinterManager entry;
        entry.stInfo = info;
        initStPrinterState(entry.stState);
        result.append(entry);
    }
    return result;
}

void resetStateToOffline(stPrinterState& state)
{
    state.enCurrentStatus = PRINTER_STATUS_OFFLINE;
    state.iNumberOfError = 0;
    state.iNumberOfWarning = 0;
    state.listError.clear();
    state.listWarning.clear();
    state.iFailCount = 0;
}

bool checkStatusChange(const stPrinterState& before, const stPrinterState& after)
{
    // Counters such as page counts, and serial numbers, are not compared, so a change in them
    // alone returns false.
    return before.enCurrentStatus != after.enCurrentStatus
           || before.dwRemainingToner != after.dwRemainingToner
           || before.listError != after.listError
           || before.listWarning != after.listWarning;
}

bool isKZPrinterModel(const QString& str)
{
    for (const QString& name : KZModelName) {
        // This is a substring test: a PPD model "X KL4410 Pro" matches the entry "KL4410 Pro".
        if (str.contains(name, Qt::CaseSensitive))
            return true;
    }
    return false;
}

bool getPrinterVidPid(const QString& uri, int& vid, int& pid)
{
    for (const stModelInfo& model : c_stModelInfoList) {
        // The appended '?' anchors the model at the URI's query, so "KL3310" matches
        // "KL3310?serial=..." but not a longer name such as "KL3310X?"; the first table match
        // wins.
        if (uri.contains(model.strUriModel + QLatin1Char('?'), Qt::CaseSensitive)) {
            vid = model.iVID;
            pid = model.iPID;
            return true;
        }
    }
    return false;
}
