// Records, enumerations and model tables shared by printer-service and printer-tool.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// How the service reaches a printer; the list file's ConnectType holds the number.
enum class ConnectionType : int
{
    Unknown = 0,
    Usb = 1,
    Network = 2
};

// One CUPS queue of a supported printer.
struct stPrinterInfo
{
    QString strPrinterName;  // CUPS queue name
    QString enType;          // model name as the queue's PPD gives it
    ConnectionType iConnectType = ConnectionType::Unknown;
    QString strPort;         // USB: URI after "usb://"; network: host
    QString strURI;          // whole device URI
};

enum enPrinterStatus
{
    PRINTER_STATUS_UNKNOWN = 0,
    PRINTER_STATUS_VERSION_MISMATCH = 1,
    PRINTER_STATUS_OFFLINE = 2,
    PRINTER_STATUS_READY = 3,
    PRINTER_STATUS_INITIALIZE = 4,
    PRINTER_STATUS_BUSY = 5,
    PRINTER_STATUS_CANCELING = 6,
    PRINTER_STATUS_ERROR = 7,
    PRINTER_STATUS_PRINTING = 8,
    PRINTER_STATUS_SCANNING = 9,
    PRINTER_STATUS_COPYING = 10,
    PRINTER_STATUS_REPORTING = 11,
    PRINTER_STATUS_KZ_NO_TEXT = 12,
    PRINTER_STATUS_COUNT = 13
};

// Error and warning conditions; the value is also the row of the text tables.
enum enErrorStatus
{
    ERROR_UNKNOWN = 0,
    ERROR_FIXER = 1,
    ERROR_LASER_DAMAGE = 2,
    ERROR_NO_SCANNER = 3,
    ERROR_PRINTER_BREAKDOWN = 4,
    ERROR_TEMPERATURE_HIGH = 5,
    ERROR_FRONT_COVER_OPEN = 6,
    ERROR_UNSUPPORTED_CARTRIDGE_SN = 7,
    ERROR_CARTRIDGE_MISMATCH = 8,
    ERROR_CARTRIDGE_INVALID = 9,
    ERROR_CARTRIDGE = 10,
    ERROR_TONER_LOW = 11,
    ERROR_TONER_EMPTY_LOW_QUALITY = 12,
    ERROR_TONER_EMPTY_REPLACE = 13,
    ERROR_TONER_RUNNING_OUT = 14,
    ERROR_CARTRIDGE_LIFE_NEAR_END = 15,
    ERROR_CARTRIDGE_LIFE_END = 16,
    ERROR_NO_CARTRIDGE = 17,
    ERROR_WASTE_TONER_NEAR_FULL = 18,
    ERROR_WASTE_TONER_FULL = 19,
    ERROR_CARTRIDGE_PAGES_NEAR_LIMIT = 20,
    ERROR_CARTRIDGE_PAGES_LIMIT = 21,
    ERROR_WILL_EXCEED_DESIGN_LIFE = 22,
    ERROR_EXCEEDED_DESIGN_LIFE = 23,
    ERROR_MEMORY_OVERFLOW = 24,
    ERROR_COOLING = 25,
    ERROR_ADF_PAPER_JAM = 26,
    ERROR_ADF_NO_PAPER = 27,
    ERROR_ADF_FEED_FAILED = 28,
    ERROR_INVALID_SETTING = 29,
    ERROR_TRAY_EMPTY = 30,
    ERROR_MANUAL_FEEDER_NO_PAPER = 31,
    ERROR_MANUAL_FEEDER_STOP = 32,
    ERROR_TRAY_MISMATCH = 33,
    ERROR_PAPER_JAM_INSIDE = 34,
    ERROR_PAPER_JAM_TRAY = 35,
    ERROR_PAPER_JAM_REAR = 36,
    ERROR_PAPER_SIZE_MISMATCH = 37,
    ERROR_INITIAL_SETUP = 38,
    ERROR_FLATBED_SCAN = 39,
    ERROR_ADF_SCAN_NO_PAPER = 40,
    ERROR_FILE_TOO_LARGE = 41,
    ERROR_PRINTER_BREAKDOWN_2 = 42,
    ERROR_IP_SETTINGS = 43,
    ERROR_IP_CONFLICT = 44,
    ERROR_AUTH_FAILED = 45,
    ERROR_AUTH_TIMEOUT = 46,
    ERROR_SYSTEM_1302 = 47,
    ERROR_SYSTEM_1303 = 48,
    ERROR_NETSEC_ON = 49,
    ERROR_STATUS_COUNT = 50
};

// Decoded status of one printer.
struct stPrinterState
{
    QString strPrinterSerialNumber;
    int enCurrentStatus = PRINTER_STATUS_OFFLINE;
    QString strFWVersion;
    QString strVenderName;
    QString strProductName;
    int iNumberOfError = 0;
    int iNumberOfWarning = 0;
    QList<enErrorStatus> listError;
    QList<enErrorStatus> listWarning;
    QString strSupplySerialNumber;
    int enSpplyType = 0;
    std::uint64_t dwRemainingToner = 0;
    std::uint64_t dwWasteToner = 0;
    std::uint64_t dwOPCRotation = 0;
    std::uint64_t dwNumberOfPages = 0;
    std::uint64_t dwNumberOfPrint = 0;
    std::uint64_t dwPrintDotsCount = 0;
    std::uint64_t dwPrinterNumOfPages = 0;
    std::uint64_t dwPrinterNumOfPrint = 0;
    int iFailCount = 0;
};

// One print job as the service's job monitor classifies it.
struct stJobState
{
    QString strJobID;
    int iJobStatus = 0;
};

// One entry of the shared printer list. printer-tool uses only stInfo and stState;
// listJob and bNeedStatus belong to the service's status workers.
struct stPrinterManager
{
    stPrinterInfo stInfo;
    stPrinterState stState;
    QList<stJobState> listJob;
    bool bNeedStatus = false;
};

// One supported model.
struct stModelInfo
{
    QString strUriModel;   // model as written, URL-escaped, in a USB device URI
    QString strModelName;  // model name of the PPD
    QString strPPDName;    // PPD file name
    int iVID;
    int iPID;
};

extern const QList<stModelInfo> c_stModelInfoList;
extern const QStringList KZModelName;

// Reset operations to the defaults of the records above (printer-tool marks an unread
// model on top of this, see InitToolPrinterInfo).
void initStPrinterInfo(stPrinterInfo& info);
void initStPrinterState(stPrinterState& state);

// Fresh list entries for the given queues: initial state, no jobs, no query due.
QList<stPrinterManager> initPrinterManagerList(const QList<stPrinterInfo>& list);

// The state of a printer judged gone or silent: off-line, no errors or warnings, both
// counts and the failure count 0; the other fields keep their last values.
void resetStateToOffline(stPrinterState& state);

// True when two states differ in what the user sees: state, remaining toner,
// errors or warnings (lists compared element by element, order included).
bool checkStatusChange(const stPrinterState& before, const stPrinterState& after);

// True when str contains any entry of KZModelName (case-sensitive).
bool isKZPrinterModel(const QString& str);

// USB vendor and product id of the first model whose strUriModel + "?" occurs in uri.
bool getPrinterVidPid(const QString& uri, int& vid, int& pid);
