/*
 * Runs trayer as a ProgramRunner and looks for its panel window by name with xwininfo.
 */
#include "TrayHost.h"

bool TrayHost::start()
{
    m_trayer.setChannelMode(QProcess::SeparateChannels);
    // These arguments place a 32-pixel-high panel at the bottom right, with width set by request.
    return m_trayer.start({QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                           QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                           QStringLiteral("--height"), QStringLiteral("32")});
}

void TrayHost::stop()
{
    m_trayer.stop(3000);
}

bool TrayHost::panelExists()
{
    return runProgram(QStringLiteral("xwininfo"), {QStringLiteral("-name"), QStringLiteral("panel")}, 2000).ok();
}
