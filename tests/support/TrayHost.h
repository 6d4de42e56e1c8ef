// A tray host on the test's X display (trayer, a panel at the bottom right that docks
// tray icons), started and stopped by its pid.
#pragma once

#include "RunProgram.h"

class TrayHost
{
public:
    // Starts the program; the panel appears a moment later (see panelExists()).
    bool start();
    void stop();
    bool isRunning() const { return m_trayer.isRunning(); }

    // Whether a tray host's panel window exists on the display.
    static bool panelExists();

private:
    ProgramRunner m_trayer{QStringLiteral("trayer")};
};
