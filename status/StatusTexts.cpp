/*
 * Maps each Label to its English or Chinese text, and masks control characters in outside text
 * before it is shown.
 */
#include "StatusTexts.h"

#include "ToolTexts.h"

namespace StatusTexts {

QString labelText(Label label, int language)
{
    struct Pair
    {
        const char* english;
        const char* chinese;
    };
    // Indexed by Label.
    static const Pair texts[] = {
        {"error", "错误"},
        {"warning", "警告"},
        {"service heartbeat", "服务心跳"},
        {"%1 s ago", "%1 秒前"},
        {"missing: printer-service is not running", "缺失：printer-service 未运行"},
        {"unreadable", "无法读取"},
        {"%1 s ahead of this machine's clock", "比本机时钟超前 %1 秒"},
        {"status file cannot be decoded", "状态文件无法解析"},
        {"%1 printer(s) fine", "%1 台打印机正常"},
    };
    // The Label's value is cast and used directly as the array index. The array must therefore
    // hold one pair per Label, in the enum's order.
    const Pair& pair = texts[static_cast<int>(label)];
    // Any language other than LANGUAGE_CHINESE gets the English text.
    return QString::fromUtf8(language == LANGUAGE_CHINESE ? pair.chinese : pair.english);
}

QString printable(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const ushort u = c.unicode();
        // Masks C0 controls, DEL, C1 controls (0x7f to 0x9f) and the Unicode line and paragraph
        // separators. For example, "a\tb\nc" becomes "a?b?c".
        if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029)
            c = QLatin1Char('?');
    }
    return out;
}

}  // namespace StatusTexts
