/*
 * Opens its own xcb connection to the display, finds that screen's root window, and answers each
 * query with a blocking request and reply whose buffer it frees afterwards. Atom names are
 * interned with only-if-exists, so a name the server does not know gives XCB_ATOM_NONE and the
 * calling method gives up early. Root event delivery is off until watchRootMessages selects it;
 * waitForIconifyRequest only sees events that arrive after that, and drops everything else it
 * reads.
 */
#include "X11Client.h"

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <QDeadlineTimer>
#include <QThread>

#include <cstdlib>
#include <cstring>

X11Client::X11Client()
{
    // A null display name makes xcb_connect use $DISPLAY and write that display's screen number
    // here.
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (!isConnected())
        return;
    // Advance to the chosen screen, e.g. screen 1 takes one xcb_screen_next; a list that runs out
    // first leaves it.rem at 0 and m_root at 0.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i)
        xcb_screen_next(&it);
    if (it.rem > 0)
        m_root = it.data->root;
}

X11Client::~X11Client()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11Client::isConnected() const
{
    // The error check also catches a connection that could not be opened or broke later.
    return m_connection && xcb_connection_has_error(m_connection) == 0;
}

quint32 X11Client::atom(const char* name) const
{
    if (!isConnected())
        return XCB_ATOM_NONE;
    xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(m_connection, 1, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const quint32 result = reply->atom;
    // xcb replies are malloc'd and owned by the caller.
    std::free(reply);
    return result;
}

QByteArray X11Client::atomName(quint32 value) const
{
    xcb_get_atom_name_reply_t* reply =
        xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, value), nullptr);
    if (!reply)
        return QByteArray();
    // The name in the reply is not null-terminated, so its length comes from the reply.
    const QByteArray name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    std::free(reply);
    return name;
}

QList<QByteArray> X11Client::protocols(quint32 window) const
{
    QList<QByteArray> names;
    const quint32 wmProtocols = atom("WM_PROTOCOLS");
    if (wmProtocols == XCB_ATOM_NONE)
        return names;
    xcb_get_property_cookie_t cookie =
        xcb_get_property(m_connection, 0, window, wmProtocols, XCB_ATOM_ATOM, 0, 64);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(m_connection, cookie, nullptr);
    if (!reply)
        return names;
    // Any other type or format leaves the list empty.
    if (reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        // The value length is in bytes: two atoms give 8 bytes and count 2.
        const int count = xcb_get_property_value_length(reply) / 4;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        for (int i = 0; i < count; ++i)
            names << atomName(atoms[i]);
    }
    std::free(reply);
    return names;
}

bool X11Client::sendDeleteWindow(quint32 window) const
{
    const quint32 wmProtocols = atom("WM_PROTOCOLS");
    const quint32 wmDelete = atom("WM_DELETE_WINDOW");
    if (wmProtocols == XCB_ATOM_NONE || wmDelete == XCB_ATOM_NONE)
        return false;

    xcb_client_message_event_t event;
    // Zeroing leaves the unused data words and padding at 0.
    std::memset(&event, 0, sizeof(event));
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = wmProtocols;
    event.data.data32[0] = wmDelete;
    event.data.data32[1] = XCB_CURRENT_TIME;

    // With propagate 0 and an empty event mask, the X protocol delivers the event to the client
    // that created the window.
    const xcb_void_cookie_t cookie = xcb_send_event_checked(
        m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // The checked request makes this wait for the server, so a bad window id gives false here.
    xcb_generic_error_t* error = xcb_request_check(m_connection, cookie);
    if (error) {
        std::free(error);
        return false;
    }
    return true;
}

QList<quint32> X11Client::stackingOrder() const
{
    QList<quint32> windows;
    if (!isConnected())
        return windows;
    // The X protocol lists a window's children in stacking order, bottom first.
    xcb_query_tree_reply_t* reply = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
    if (!reply)
        return windows;
    const xcb_window_t* children = xcb_query_tree_children(reply);
    for (int i = 0; i < xcb_query_tree_children_length(reply); ++i)
        windows << children[i];
    std::free(reply);
    return windows;
}

bool X11Client::watchRootMessages()
{
    if (!isConnected())
        return false;
    // The notify masks, not SubstructureRedirect: the test must not become the window
    // manager, yet it receives the messages clients send to the root with either mask.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    const xcb_void_cookie_t cookie =
        xcb_change_window_attributes_checked(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_generic_error_t* error = xcb_request_check(m_connection, cookie);
    if (error) {
        std::free(error);
        return false;
    }
    return true;
}

bool X11Client::waitForIconifyRequest(quint32 window, int timeoutMs)
{
    const quint32 changeState = atom("WM_CHANGE_STATE");
    const QDeadlineTimer deadline(timeoutMs);
    while (isConnected()) {
        // Drain every queued event without blocking before looking at the clock.
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            bool found = false;
            // Masking with 0x7f clears the bit the server sets on events delivered through
            // SendEvent.
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                // ICCCM 4.1.4: data[0] 3 is IconicState.
                found = message->type == changeState && message->window == window && message->format == 32
                        && message->data.data32[0] == 3;
            }
            std::free(event);
            if (found)
                return true;
        }
        // The deadline is checked only after the queue is empty, so an event already queued is
        // found even with a timeout of 0.
        if (deadline.hasExpired())
            return false;
        // Poll every 20 ms; a broken connection ends the outer loop with false.
        QThread::msleep(20);
    }
    return false;
}
