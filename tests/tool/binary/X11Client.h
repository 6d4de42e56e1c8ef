// A connection of its own to the X server, for what a window manager would do to a
// client's window and no command-line tool here can: ask it to close through
// WM_PROTOCOLS / WM_DELETE_WINDOW, see the stacking order of the top-level windows,
// and receive the requests clients address to the window manager.
#pragma once

#include <QByteArray>
#include <QList>

struct xcb_connection_t;

class X11Client
{
public:
    X11Client();   // connects to $DISPLAY
    ~X11Client();
    X11Client(const X11Client&) = delete;
    X11Client& operator=(const X11Client&) = delete;

    bool isConnected() const;

    // Names of the atoms in the window's WM_PROTOCOLS property (empty when it has none).
    QList<QByteArray> protocols(quint32 window) const;

    // Sends the ICCCM close request (a WM_PROTOCOLS client message carrying
    // WM_DELETE_WINDOW) to the window, as a window manager does for its close button.
    bool sendDeleteWindow(quint32 window) const;

    // The children of the root window, bottom to top (without a window manager these
    // are the clients' top-level windows themselves).
    QList<quint32> stackingOrder() const;

    // Starts receiving the client messages sent to the root window, as a window
    // manager does (it leaves redirection to none: windows still map by themselves).
    bool watchRootMessages();
    // Waits up to timeoutMs for a WM_CHANGE_STATE request to iconify the window.
    bool waitForIconifyRequest(quint32 window, int timeoutMs);

private:
    quint32 atom(const char* name) const;
    QByteArray atomName(quint32 atom) const;

    xcb_connection_t* m_connection = nullptr;
    quint32 m_root = 0;
};
