/*
 * Helpers for widget tests on an X display. runX runs short X client commands and returns their
 * trimmed output, which the window lookups split into one xdotool window id per line. ToolLauncher
 * starts copies of printer-tool as ProgramRunners that it owns. Each returned QProcess pointer
 * stays valid until stopAll() stops every copy by its pid and drops them.
 */
#include "ToolOnDisplay.h"

#include "RunProgram.h"
#include "VarnikPaths.h"

#include <QDir>

QString runX(const QString& program, const QStringList& args)
{
    const ProgramResult r = runProgram(program, args, 5000);
    // A program still running at the 5-second deadline gives an empty string, which callers read
    // as no windows.
    return r.finished ? QString::fromUtf8(r.out).trimmed() : QString();
}

QList<XWindow> visibleWindowsOf(qint64 pid)
{
    QList<XWindow> windows;
    const QString ids = runX(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                              QString::number(pid)});
    // SkipEmptyParts drops the empty piece that a trailing newline or no output at all would give.
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const ProgramResult r = runProgram(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id}, 5000);
        if (r.ok())  // a window may vanish between the two calls
            windows << XWindow{id, QString::fromUtf8(r.out).trimmed()};
    }
    return windows;
}

QString windowOf(qint64 pid, const QString& name)
{
    for (const XWindow& w : visibleWindowsOf(pid))
        if (w.name == name)
            return w.id;
    return QString();
}

QStringList visibleTitledWindows(const QString& title)
{
    // ^ and $ anchor xdotool's name pattern, so only whole titles match and longer names that
    // contain title do not.
    return runX(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QProcess* ToolLauncher::start(const QStringList& args, QProcessEnvironment env)
{
    if (env.isEmpty())
        env = QProcessEnvironment::systemEnvironment();  // VARNIK_ROOT from TestRoot
    // Files the tool writes under HOME stay inside the test's install root.
    const QString home = VarnikPaths::InstallRoot() + QStringLiteral("home");
    QDir().mkpath(home);
    env.insert(QStringLiteral("HOME"), home);
    // Forces the X platform plugin, so the tool's windows appear on the display that xdotool
    // searches.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    auto tool = std::make_unique<ProgramRunner>(builtProgram(QStringLiteral("printer-tool")));
    tool->setEnvironment(env);
    tool->setChannelMode(QProcess::ForwardedChannels);
    if (!tool->start(args))
        return nullptr;
    // Each runner is held by unique_ptr, so the returned process pointer stays valid as the vector
    // grows.
    m_tools.push_back(std::move(tool));
    return &m_tools.back()->process();
}

void ToolLauncher::stopAll()
{
    for (auto& tool : m_tools)
        tool->stop(3000);
    m_tools.clear();
}
