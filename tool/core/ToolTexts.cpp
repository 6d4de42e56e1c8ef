/*
 * Defines the tables of display texts and their bounded look-ups. Every table is indexed
 * [value][language], with English in column 0 and Chinese in column 1, as enLanguage orders them.
 * Each look-up function passes its table and row count to Cell, which checks both indexes before
 * reading, so a value or language outside a table yields an empty QString and never reads past the
 * array. The status and error tables are indexed by the printer's status and error codes, and the
 * tool texts by enToolText.
 */
#include "ToolTexts.h"

namespace {
// Turns a UTF-8 literal into a QString, so the Chinese columns keep their characters whatever the
// local codec is.
QString T(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The table arrives as a pointer to its rows of LANGUAGE_COUNT texts, so rows is needed to bound
// the row index. Example: a language of 2 or an error of -1 yields an empty text.
QString Cell(const QString (*table)[LANGUAGE_COUNT], int rows, int row, int language)
{
    if (row < 0 || row >= rows || language < 0 || language >= LANGUAGE_COUNT)
        return QString();
    return table[row][language];
}
}  // namespace

// The row number is the status value passed to StatusLanguageText. The array is sized by
// PRINTER_STATUS_COUNT, so any row not written here is an empty QString.
const QString c_strStatusLanguageText[PRINTER_STATUS_COUNT][LANGUAGE_COUNT] = {
    /*  0 */ {T("Unknown"), T("未知")},
    /*  1 */ {T("Version mismatch"), T("数据格式错误或版本不匹配")},
    /*  2 */ {T("Off-line"), T("脱机")},
    /*  3 */ {T("Ready"), T("就绪")},
    /*  4 */ {T("Initialize"), T("初始化")},
    /*  5 */ {T("Busy"), T("忙碌")},
    /*  6 */ {T("Canceling job"), T("正在取消任务")},
    /*  7 */ {T("Error"), T("错误")},
    /*  8 */ {T("Printing"), T("正在打印")},
    /*  9 */ {T("Scanning"), T("正在扫描")},
    /* 10 */ {T("Copying"), T("正在复印")},
    /* 11 */ {T("Reporting"), T("正在打印报告")},
    /* 12 */ {T(""), T("")},
};

// The row number is the error code, which is how PrinterRowTexts looks up a fault's condition.
// Some codes share a text (4 and 42 read the same), so a text cannot be turned back into a code.
const QString c_strErrorDescText[ERROR_STATUS_COUNT][LANGUAGE_COUNT] = {
    /*  0 */ {T("Unknown error status"), T("错误状态未知")},
    /*  1 */ {T("Fixer error"), T("定影器错误")},
    /*  2 */ {T("Laser damage"), T("激光损坏")},
    /*  3 */ {T("No scanner detected"), T("未检测到扫描仪")},
    /*  4 */ {T("Printer breakdown"), T("打印机故障")},
    /*  5 */ {T("High temperature printer"), T("打印机温度较高")},
    /*  6 */ {T("Front cover open"), T("前盖已打开")},
    /*  7 */ {T("Cartridge with an unsupported serial number inserted"), T("插入了不支持的序列号的碳粉盒")},
    /*  8 */ {T("Printer and cartridge do not match"), T("打印机和碳粉盒不匹配")},
    /*  9 */ {T("Toner cartridge is invalid"), T("碳粉盒无效")},
    /* 10 */ {T("Cartridge error"), T("碳粉盒错误")},
    /* 11 */ {T("Toner low"), T("碳粉不足")},
    /* 12 */ {T("Toner empty, low quality"), T("碳粉已用完，继续打印将影响质量")},
    /* 13 */ {T("Toner empty, replace cartridge"), T("碳粉已用完，请更换碳粉盒")},
    /* 14 */ {T("Toner is running out"), T("碳粉不足")},
    /* 15 */ {T("Cartridge will be full"), T("碳粉盒寿命将要耗尽")},
    /* 16 */ {T("Cartridge's life is full"), T("碳粉盒寿命已耗尽")},
    /* 17 */ {T("No toner cartridge is placed"), T("没有检测到碳粉盒")},
    /* 18 */ {T("The waste toner will be full"), T("废粉箱将满")},
    /* 19 */ {T("The waste toner full"), T("废粉箱已满")},
    /* 20 */ {T("Cartridge printing paper near the upper limit"), T("碳粉盒打印页数将达到极限")},
    /* 21 */ {T("Cartridge prints page limit reached"), T("打印页数已达到极限")},
    /* 22 */ {T("The printer will exceed the design life!"), T("本机将要超过设计寿命！")},
    /* 23 */ {T("The printer has exceeded the design life!"), T("本机已超过设计寿命！")},
    /* 24 */ {T("Printer memory overflow"), T("设备内存不足")},
    /* 25 */ {T("Cooling"), T("设备温度太高")},
    /* 26 */ {T("ADF paper jam"), T("ADF卡纸")},
    /* 27 */ {T("ADF no paper"), T("ADF中无纸")},
    /* 28 */ {T("ADF feed failed"), T("ADF抽纸失败")},
    /* 29 */ {T("Invalid setting error"), T("设置无效")},
    /* 30 */ {T("Paper tray is empty"), T("纸盘中无纸")},
    /* 31 */ {T("Manual feeder does not put paper"), T("手动进纸器中无纸")},
    /* 32 */ {T("Manual feeder stop"), T("手动进纸器异常")},
    /* 33 */ {T("Tray does not match"), T("纸张来源不匹配")},
    /* 34 */ {T("Paper jam inside"), T("设备内卡纸")},
    /* 35 */ {T("Paper jam in tray"), T("纸盒内卡纸")},
    /* 36 */ {T("Paper jam rear"), T("设备后部卡纸")},
    /* 37 */ {T("Paper size does not match"), T("纸张尺寸不匹配")},
    /* 38 */ {T("Initial setup error"), T("初始设置错误")},
    /* 39 */ {T("Tablet scan error"), T("平板扫描出错")},
    /* 40 */ {T("ADF scan without paper"), T("ADF无纸")},
    /* 41 */ {T("File size exceeds limit"), T("文件大小超过限制")},
    /* 42 */ {T("Printer breakdown"), T("打印机故障")},
    /* 43 */ {T("IP settings error"), T("IP设置错误")},
    /* 44 */ {T("IP conflict"), T("IP地址冲突")},
    /* 45 */ {T("Authentication failed"), T("身份识别失败")},
    /* 46 */ {T("Authentication Timeout"), T("打印用户已失效")},
    /* 47 */ {T("ADC fail"), T("系统错误 1302")},
    /* 48 */ {T("24Vmos breakdown"), T("系统错误 1303")},
    /* 49 */ {T("netsec on"), T("违规外连安全防护已开启")},
};

// Rows line up with the condition table by error code. Rows whose texts are empty make FaultText
// show the condition alone, with no separator.
const QString c_strErrorSolutionText[ERROR_STATUS_COUNT][LANGUAGE_COUNT] = {
    /*  0 */ {T(""), T("")},
    /*  1 */ {T("Restart/contact service"), T("重启/联系客服")},
    /*  2 */ {T("Restart/contact service"), T("重启/联系客服")},
    /*  3 */ {T("Restart/contact service"), T("重启/联系客服")},
    /*  4 */ {T("Restart/contact service"), T("重启/联系客服")},
    /*  5 */ {T("Stop Printing/Shut Down Waiting for Cooling/Contacting service"), T("停止打印/关机等待冷却/联系客服")},
    /*  6 */ {T("Close the front cover"), T("关闭前盖板")},
    /*  7 */ {T("Please check the toner cartridge"), T("请检查碳粉盒")},
    /*  8 */ {T("Please check the toner cartridge"), T("请检查碳粉盒")},
    /*  9 */ {T("Please check the toner cartridge"), T("请检查碳粉盒")},
    /* 10 */ {T("Please check the toner cartridge"), T("请检查碳粉盒")},
    /* 11 */ {T("Replace the toner cartridge"), T("请更换碳粉盒")},
    /* 12 */ {T("Replace the toner cartridge"), T("请更换碳粉盒")},
    /* 13 */ {T("Replace the toner cartridge"), T("请更换碳粉盒")},
    /* 14 */ {T("Replace the toner cartridge"), T("请更换碳粉盒")},
    /* 15 */ {T("Replace the toner cartridge"), T("请更换碳粉盒")},
    /* 16 */ {T("Replace the toner cartridge"), T("请更换碳粉盒")},
    /* 17 */ {T("Replace the toner cartridge"), T("请更换碳粉盒")},
    /* 18 */ {T("Replace the toner cartridge"), T("请更换碳粉盒")},
    /* 19 */ {T("Replace the toner cartridge"), T("请更换碳粉盒")},
    /* 20 */ {T("Replace the toner cartridge"), T("请更换碳粉盒")},
    /* 21 */ {T("Replace the toner cartridge"), T("请更换碳粉盒")},
    /* 22 */ {T(""), T("")},
    /* 23 */ {T("Contact service"), T("联系客服")},
    /* 24 */ {T("Restart/contact service"), T("重启/联系客服")},
    /* 25 */ {T("Waiting for cooling"), T("请等待冷却")},
    /* 26 */ {T("Please pull out the paper"), T("请拉出纸张")},
    /* 27 */ {T("Please insert the paper"), T("请插入文稿")},
    /* 28 */ {T("Check ADF"), T("检查ADF")},
    /* 29 */ {T("Re-setting"), T("重新进行设置")},
    /* 30 */ {T("Please insert the paper"), T("请插入文稿")},
    /* 31 */ {T("Check the manual feeder"), T("请检查手动进纸器")},
    /* 32 */ {T("Please send paper from manual feeder"), T("请从手动进纸器送纸")},
    /* 33 */ {T("Insert tray"), T("插入纸盘")},
    /* 34 */ {T("Pull out the paper"), T("请拉出纸张")},
    /* 35 */ {T("Pull out the paper"), T("请拉出纸张")},
    /* 36 */ {T("Pull out the paper"), T("请拉出纸张")},
    /* 37 */ {T("Please check the paper setting and actual paper size"), T("请检查纸张设置和实际纸张尺寸")},
    /* 38 */ {T("Restart/contact service"), T("重启/联系客服")},
    /* 39 */ {T("Restart/contact service"), T("重启/联系客服")},
    /* 40 */ {T("Check the ADF paper placement"), T("检查ADF纸张放入位置")},
    /* 41 */ {T("Reset the paper size"), T("重新设置纸张大小")},
    /* 42 */ {T("Restart/contact service"), T("重启/联系客服")},
    /* 43 */ {T("Reset IP"), T("重新设置IP")},
    /* 44 */ {T("Reset IP"), T("重新设置IP")},
    /* 45 */ {T("Check user info"), T("检查用户信息，并重新登录")},
    /* 46 */ {T("Log in again"), T("请重新登录")},
    /* 47 */ {T("Restart/contact service"), T("重启/联系客服")},
    /* 48 */ {T("Restart/contact service"), T("重启/联系客服")},
    /* 49 */ {T("Ethnet disabled"), T("网络功能已禁用")},
};

// The status is taken as a plain int; any value outside the table, such as a negative one, yields
// an empty text.
QString StatusLanguageText(int status, int language)
{
    return Cell(c_strStatusLanguageText, PRINTER_STATUS_COUNT, status, language);
}

// Used for both errors and warnings, since both lists hold codes of the same enumeration.
QString ErrorDescText(int error, int language)
{
    return Cell(c_strErrorDescText, ERROR_STATUS_COUNT, error, language);
}

// Empty for codes with no remedy, and for codes outside the table.
QString ErrorSolutionText(int error, int language)
{
    return Cell(c_strErrorSolutionText, ERROR_STATUS_COUNT, error, language);
}

// The rows must stay in enToolText order: adding a text means adding its row at the matching
// position in the enum, or every text after it shifts by one. The spaces and brackets in the texts
// are part of them: the paused mark and the "already running" text are appended directly, so the
// English texts start with a space while the Chinese ones use full-width brackets and no space.
// The language names are the same in both columns, so each language is named in its own script.
const QString c_strToolText[TOOL_TEXT_COUNT][LANGUAGE_COUNT] = {
    /* TEXT_TITLE                  */ {T("Varnik Laser Printer Assistant"), T("Varnik激光打印机助手")},
    /* TEXT_HEADER_NAME            */ {T("Printer name"), T("打印机名称")},
    /* TEXT_HEADER_CONNECTION      */ {T("Connection"), T("连接方式")},
    /* TEXT_HEADER_TONER           */ {T("Remaining toner"), T("剩余碳粉量")},
    /* TEXT_HEADER_STATE           */ {T("State"), T("状态")},
    /* TEXT_NETWORK                */ {T("Network"), T("网络")},
    /* TEXT_MENU_SHOW              */ {T("Show main window"), T("显示主界面")},
    /* TEXT_MENU_UPDATER           */ {T("Printer update assistant"), T("打印机更新助手")},
    /* TEXT_MENU_SETTINGS          */ {T("Settings"), T("设置")},
    /* TEXT_MENU_EXIT              */ {T("Exit"), T("退出")},
    /* TEXT_MENU_DETAILS           */ {T("Details"), T("详细信息")},
    /* TEXT_ALREADY_RUNNING        */ {T(" is already running!"), T("已经处于运行中！")},
    /* TEXT_BOX_OK                 */ {T("OK"), T("确  定")},
    /* TEXT_SETTINGS_TITLE         */ {T("Settings"), T("设置")},
    /* TEXT_SETTINGS_AUTOSTART     */ {T("Start at log-in"), T("开机启动")},
    /* TEXT_SETTINGS_LANGUAGE      */ {T("Language"), T("语言")},
    /* TEXT_SETTINGS_FOLLOW_SYSTEM */ {T("Follow system"), T("跟随系统")},
    /* TEXT_SETTINGS_CHINESE       */ {T("中文"), T("中文")},
    /* TEXT_SETTINGS_ENGLISH       */ {T("English"), T("English")},
    /* TEXT_SETTINGS_OK            */ {T("OK"), T("确定")},
    /* TEXT_SETTINGS_CANCEL        */ {T("Cancel"), T("取消")},
    /* TEXT_QUEUE_PAUSED           */ {T(" (queue paused)"), T("（队列已暂停）")},
    /* TEXT_FAULT_SEPARATOR        */ {T(": "), T("：")},
    /* TEXT_DETAILS_TITLE          */ {T("Printer details"), T("打印机详细信息")},
    /* TEXT_DETAILS_VENDOR         */ {T("Vendor"), T("厂商")},
    /* TEXT_DETAILS_PRODUCT        */ {T("Product"), T("产品")},
    /* TEXT_DETAILS_SERIAL         */ {T("Serial number"), T("序列号")},
    /* TEXT_DETAILS_FIRMWARE       */ {T("Firmware version"), T("固件版本")},
    /* TEXT_DETAILS_SUPPLY_TYPE    */ {T("Toner type"), T("碳粉类型")},
    /* TEXT_DETAILS_SUPPLY_SERIAL  */ {T("Cartridge serial number"), T("碳粉盒序列号")},
    /* TEXT_DETAILS_TONER          */ {T("Remaining toner"), T("剩余碳粉量")},
    /* TEXT_DETAILS_WASTE_TONER    */ {T("Waste toner"), T("废粉量")},
    /* TEXT_DETAILS_DRUM_ROTATIONS */ {T("Drum rotations"), T("硒鼓转数")},
    /* TEXT_DETAILS_PRINTER_PAGES  */ {T("Printer page count"), T("打印机页数")},
    /* TEXT_DETAILS_CARTRIDGE_PAGES*/ {T("Cartridge page count"), T("碳粉盒页数")},
    /* TEXT_DETAILS_STATE          */ {T("State"), T("状态")},
    /* TEXT_DETAILS_FAULTS         */ {T("Errors and warnings"), T("错误和警告")},
    /* TEXT_DETAILS_LAST_REPLY     */ {T("Last reply"), T("最后应答时间")},
    /* TEXT_DETAILS_CLOSE          */ {T("Close"), T("关闭")},
    /* TEXT_NO_PRINTERS            */ {T("No printer"), T("没有打印机")},
};

// The same bounds rule as the other look-ups: a text or language outside the table yields an empty
// text.
QString ToolText(int text, int language)
{
    return Cell(c_strToolText, TOOL_TEXT_COUNT, text, language);
}
