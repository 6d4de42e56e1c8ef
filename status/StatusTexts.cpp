#include "StatusTexts.h"

#include "FileContract.h"

namespace StatusTexts {

int LanguageFor(const QProcessEnvironment& env)
{
    QString locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = env.value(QLatin1String(name));
        if (!locale.isEmpty())
            break;
    }
    const QString base = locale.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    if (base.isEmpty() || base == QLatin1String("C") || base == QLatin1String("POSIX")
        || base.startsWith(QLatin1String("zh")))
        return LANGUAGE_CHINESE;
    return LANGUAGE_ENGLISH;
}

QString ConnectionText(const stPrinterInfo& info, int language)
{
    if (info.iConnectType == ConnectionType::Usb)
        return QStringLiteral("USB");
    const QString network = language == LANGUAGE_CHINESE ? QString::fromUtf8("网络") : QStringLiteral("Network");
    return network + QLatin1Char('(') + info.strPort + QLatin1Char(')');
}

double TonerPercent(const stPrinterInfo& info, const stPrinterState& state)
{
    const double value = static_cast<double>(state.dwRemainingToner);
    return FileContract::IsKZFamily(info) ? value : value / 100.0;
}

QString TonerText(const stPrinterInfo& info, const stPrinterState& state)
{
    return QString::asprintf("%.2f%%", TonerPercent(info, state));
}

QString StateText(const stPrinterState& state, int language)
{
    if (!state.listError.isEmpty())
        return ErrorDescText(state.listError.first(), language);
    QString text = StatusLanguageText(state.enCurrentStatus, language);
    if (!state.listWarning.isEmpty() && state.enCurrentStatus == PRINTER_STATUS_PRINTING)
        text += QLatin1Char('(') + ErrorDescText(state.listWarning.first(), language) + QLatin1Char(')');
    return text;
}

QString LabelText(Label label, int language)
{
    struct Pair
    {
        const char* english;
        const char* chinese;
    };
    static const Pair texts[] = {
        {"Printer", "打印机名称"},
        {"Connection", "连接方式"},
        {"Toner", "剩余碳粉量"},
        {"State", "状态"},
        {"error", "错误"},
        {"warning", "警告"},
        {"service heartbeat", "服务心跳"},
        {"%1 s ago", "%1 秒前"},
        {"missing: printer-service is not running", "缺失：printer-service 未运行"},
        {"unreadable", "无法读取"},
        {"%1 s ahead of this machine's clock", "比本机时钟超前 %1 秒"},
        {"no printers", "没有打印机"},
        {"%1 printer(s) fine", "%1 台打印机正常"},
        {"status file cannot be decoded", "状态文件无法解析"},
        {"serial", "序列号"},
        {"firmware", "固件版本"},
        {"printer pages", "打印机页数"},
        {"printer prints", "打印机打印次数"},
        {"cartridge pages", "碳粉盒页数"},
        {"cartridge prints", "碳粉盒打印次数"},
        {"drum rotations", "感光鼓转数"},
        {"waste toner", "废粉量"},
        {"cartridge serial", "碳粉盒序列号"},
    };
    const Pair& pair = texts[static_cast<int>(label)];
    return QString::fromUtf8(language == LANGUAGE_CHINESE ? pair.chinese : pair.english);
}

QString Printable(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029)
            c = QLatin1Char('?');
    }
    return out;
}

}  // namespace StatusTexts
