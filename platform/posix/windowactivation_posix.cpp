#include "platform/windowactivation.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Under an X11 window manager a program asks for the activation of one of its windows with a
// _NET_ACTIVE_WINDOW message to the root window. Qt listens on the root window too, hears its own
// request and takes it as the window's activation, whether the window manager then moves the
// keyboard focus or not. When the focus already is in the window's content (the host window's
// child, the engine's view), no focus event follows that would set this right: the top-level
// window stays the active one, receives the keys and hands them to no item, and a click into the
// content changes nothing either, as X's focus already is where the click asks for it. The
// request is for the window manager; only its focus events say which window is active.
class ActivationRequestFilter final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override {
        if (m_activeWindowAtom == XCB_ATOM_NONE || eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        return reinterpret_cast<const xcb_client_message_event_t *>(event)->type ==
               m_activeWindowAtom;
    }

    xcb_atom_t m_activeWindowAtom = XCB_ATOM_NONE;
};

// The X11 connection Qt's windows live on, none on another window system.
xcb_connection_t *x11Connection() {
    if (!qGuiApp)
        return nullptr;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

void followWindowSystemFocus() {
    // It outlives the application object, whose end takes it off the event path.
    static ActivationRequestFilter filter;
    if (filter.m_activeWindowAtom != XCB_ATOM_NONE)
        return;
    // Other window systems report activations only as they make them.
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return;
    filter.m_activeWindowAtom = internAtom(connection, "_NET_ACTIVE_WINDOW");
    if (filter.m_activeWindowAtom != XCB_ATOM_NONE)
        qGuiApp->installNativeEventFilter(&filter);
}

void passKeysToContent(QWindow *window, QWindow *content) {
    if (!window || !content)
        return;
    xcb_connection_t *connection = x11Connection();
    // A content window not yet on the screen takes the keys once it is.
    if (!connection || !content->isExposed()) {
        content->requestActivate();
        return;
    }
    // Qt's own request would carry the time of the last event it read, which may be later than a
    // window manager's move of the focus to another window (a sign-in window that has just
    // opened): the keys would be taken back from there. They move only while they are still in
    // the top-level window.
    xcb_get_input_focus_reply_t *focus =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const bool inWindow = focus && focus->focus == xcb_window_t(window->winId());
    std::free(focus);
    if (!inWindow)
        return;
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, xcb_window_t(content->winId()),
                        XCB_CURRENT_TIME);
    xcb_flush(connection);
}

} // namespace platform
