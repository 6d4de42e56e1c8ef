// Single-instance guard of both programs.
#pragma once

#include <QString>

// True when another process of the same program runs: more than one process whose
// command name equals the application name cut to 15 characters, ignoring case.
bool CheckIsRunning();

// The counting rule on its own: processes under procRoot (a /proc-like directory with
// <pid>/comm files) whose command name equals programName's first 15 characters,
// ignoring case.
int CountProcessesNamed(const QString& procRoot, const QString& programName);
