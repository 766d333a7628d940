#include "platform/windowactivation.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace platform {

namespace {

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

// The keys go on from the top-level `window` to `content` while they are still in `window`. The
// program hears of a move of the focus a little after it was made, and a window manager may have
// given the keys to another window since (a sign-in window that has just opened): a move then
// would take them back from there.
void moveKeysOn(xcb_connection_t *connection, xcb_atom_t timeAtom, QWindow *window,
                QWindow *content) {
    xcb_get_input_focus_reply_t *focus =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const bool inWindow = focus && focus->focus == xcb_window_t(window->winId());
    std::free(focus);
    if (!inWindow)
        return;
    // For the time of now: a window manager may have given the keys with a later time than any
    // the program has seen, and a request with an older time counts for nothing.
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, xcb_window_t(content->winId()),
                        XCB_CURRENT_TIME);
    // Qt asks for the focus with the time of the last event it read, which would now be older
    // than this move: a note of a property of the window tells it the time.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, xcb_window_t(window->winId()), timeAtom,
                        XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_delete_property(connection, xcb_window_t(window->winId()), timeAtom);
    xcb_flush(connection);
}

// Where the keys go under an X11 window manager.
//
// A program asks for the activation of one of its windows with a _NET_ACTIVE_WINDOW message to
// the root window. Qt listens on the root window too, hears its own request and takes it as the
// window's activation, whether the window manager then moves the keyboard focus or not. When the
// focus already is in the window's content (the host window's child, the engine's view), no focus
// event follows that would set this right: the top-level window stays the active one, receives
// the keys and hands them to no item, and a click into the content changes nothing either, as X's
// focus already is where the click asks for it. The request is for the window manager; only its
// focus events say which window is active.
//
// The window manager gives the keys to the top-level window and then sends it WM_TAKE_FOCUS: they
// go on to the content then, before Qt has heard of the activation (keys typed meanwhile would
// reach the top-level window, which has no item to take them).
class KeysFilter final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto *clientMessage = reinterpret_cast<const xcb_client_message_event_t *>(event);
        if (clientMessage->type == activeWindowAtom)
            return true;
        if (clientMessage->type == protocolsAtom && clientMessage->format == 32 &&
            clientMessage->data.data32[0] == takeFocusAtom) {
            for (const auto &[window, content] : contents) {
                if (window && content && content->isExposed() &&
                    xcb_window_t(window->winId()) == clientMessage->window)
                    moveKeysOn(connection, timeAtom, window, content);
            }
        }
        // Qt reads the message as well.
        return false;
    }

    xcb_connection_t *connection = nullptr;
    xcb_atom_t activeWindowAtom = XCB_ATOM_NONE;
    xcb_atom_t protocolsAtom = XCB_ATOM_NONE;
    xcb_atom_t takeFocusAtom = XCB_ATOM_NONE;
    xcb_atom_t timeAtom = XCB_ATOM_NONE;
    std::vector<std::pair<QPointer<QWindow>, QPointer<QWindow>>> contents;
};

KeysFilter &keysFilter() {
    // It outlives the application object, whose end takes it off the event path.
    static KeysFilter filter;
    return filter;
}

} // namespace

void keepKeysInContent(QWindow *window, QWindow *content) {
    xcb_connection_t *connection = x11Connection();
    // Other window systems report activations only as they make them, and give the keys to the
    // window they activate.
    if (!connection || !window)
        return;
    KeysFilter &filter = keysFilter();
    if (!filter.connection) {
        filter.connection = connection;
        filter.activeWindowAtom = internAtom(connection, "_NET_ACTIVE_WINDOW");
        filter.protocolsAtom = internAtom(connection, "WM_PROTOCOLS");
        filter.takeFocusAtom = internAtom(connection, "WM_TAKE_FOCUS");
        filter.timeAtom = internAtom(connection, "_PLIMOX_FOCUS_TIME");
        qGuiApp->installNativeEventFilter(&filter);
    }
    auto &contents = filter.contents;
    std::erase_if(contents, [window](const auto &entry) {
        return !entry.first || !entry.second || entry.first == window;
    });
    if (content)
        contents.emplace_back(window, content);
}

void passKeysToContent(QWindow *window, QWindow *content) {
    if (!window || !content)
        return;
    const KeysFilter &filter = keysFilter();
    // A content window not yet on the screen takes the keys once it is.
    if (!filter.connection || !content->isExposed()) {
        content->requestActivate();
        return;
    }
    moveKeysOn(filter.connection, filter.timeAtom, window, content);
}

} // namespace platform
