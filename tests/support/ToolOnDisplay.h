// The printer-tool program on the test's X display: starting copies of it (stopped by
// their pids at the end) and finding their windows with xdotool.
#pragma once

#include "RunProgram.h"

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

struct XWindow
{
    QString id;
    QString name;
};

// Output of a short X client program, trimmed; empty when it did not finish.
QString runX(const QString& program, const QStringList& args);
// Mapped (viewable) windows that belong to a process, with their names.
QList<XWindow> visibleWindowsOf(qint64 pid);
// The id of the process's visible window with that exact name; empty when none.
QString windowOf(qint64 pid, const QString& name);
// Visible windows on the whole display whose name is exactly title.
QStringList visibleTitledWindows(const QString& title);

class ToolLauncher
{
public:
    ToolLauncher() = default;
    ~ToolLauncher() { stopAll(); }
    ToolLauncher(const ToolLauncher&) = delete;
    ToolLauncher& operator=(const ToolLauncher&) = delete;

    // Starts printer-tool with args in env (the test's own environment when empty),
    // with HOME below the current VARNIK_ROOT; nullptr when it did not start.
    QProcess* start(const QStringList& args, QProcessEnvironment env = QProcessEnvironment());
    void stopAll();

private:
    std::vector<std::unique_ptr<ProgramRunner>> m_tools;
};
