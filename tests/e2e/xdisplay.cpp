/*
 * Runs a private Xvfb server and talks to it over one xcb connection, through which it finds
 * windows, reads their properties and pixels and sends them requests. start has to succeed first,
 * because the other methods use the connection, the screen and the display name it stores;
 * startWindowManager may follow. Queries wait for their reply on the spot, and the replies are
 * heap memory from xcb that is freed here after the values are copied out. A null reply means the
 * request failed, often because the window has gone in the meantime.
 */
#include "tests/e2e/xdisplay.h"

#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <cstring>

namespace e2e {

XDisplay::XDisplay() = default;

// Ends things in the reverse order of their start: the window manager is a client of the server,
// so it goes first, then our own connection, then the server. A manager that ignores the polite
// request for 3 s is killed.
XDisplay::~XDisplay() {
    if (m_windowManager.state() != QProcess::NotRunning) {
        m_windowManager.terminate();
        if (!m_windowManager.waitForFinished(3000)) {
            m_windowManager.kill();
            m_windowManager.waitForFinished(3000);
        }
    }
    // This also covers a connection that failed in start, since xcb keeps memory for it until it
    // is disconnected.
    if (m_connection)
        xcb_disconnect(m_connection);
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        m_server.waitForFinished(3000);
    }
}

bool XDisplay::start(QSize size) {
    // -displayfd makes the server choose a free display and tell us its number.
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"),
                    QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_server.waitForStarted(5000))
        return false;
    QByteArray number;
    QElapsedTimer timer;
    timer.start();
    // The number may arrive in pieces, so it counts as complete only with its newline; without
    // that test, display 12 could be taken for display 1. The output "12\n" becomes the name
    // ":12".
    while (!number.contains('\n') && timer.elapsed() < 10000) {
        m_server.waitForReadyRead(200);
        number += m_server.readAllStandardOutput();
    }
    if (!number.contains('\n'))
        return false;
    m_name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    m_connection = xcb_connect(m_name.toLatin1().constData(), nullptr);
    // xcb_connect does not answer null on failure, so the error has to be asked for.
    if (xcb_connection_has_error(m_connection))
        return false;
    m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    return m_screen != nullptr;
}

bool XDisplay::startWindowManager(const QString &home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_name);
    environment.insert(QStringLiteral("HOME"), home);
    m_windowManager.setProcessEnvironment(environment);
    m_windowManager.setProcessChannelMode(QProcess::MergedChannels);
    // Nobody reads this output, so it goes to the null device, where it cannot fill a pipe and
    // stall the manager.
    m_windowManager.setStandardOutputFile(QProcess::nullDevice());
    m_windowManager.start(QStringLiteral("icewm"), QStringList{});
    if (!m_windowManager.waitForStarted(5000))
        return false;
    // It manages the screen once it names its check window on the root, and it is done starting
    // once its taskbar's tray is up (as scripts/run waits for it).
    const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000 && m_windowManager.state() == QProcess::Running) {
        if (hasProperty(m_screen->root, check)) {
            for (const Window &window : topLevelWindows()) {
                if (window.title == QLatin1String("YXTrayProxy"))
                    return true;
            }
        }
        QThread::msleep(50);
    }
    return false;
}

// Only the type in the reply matters: the server answers a query for an absent property with type
// none, not with an error. Without a reply the window counts as not having it.
bool XDisplay::hasProperty(xcb_window_t window, xcb_atom_t property) {
    auto *reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, XCB_ATOM_ANY, 0, 1),
        nullptr);
    const bool has = reply && reply->type != XCB_ATOM_NONE;
    std::free(reply);
    return has;
}

// Looks at all children of a window before it goes down into any of them, so a marked window
// nearer the frame wins over a deeper one beside it. Called with depth 0, it reaches five levels
// below the frame and then gives up.
xcb_window_t XDisplay::clientWindowIn(xcb_window_t frame, int depth) {
    // A window manager marks the programs' windows with WM_STATE; its frames hold them a few
    // levels down.
    if (depth > 4)
        return XCB_WINDOW_NONE;
    auto *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, frame), nullptr);
    if (!tree)
        return XCB_WINDOW_NONE;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    const xcb_atom_t state = atom("WM_STATE");
    xcb_window_t found = XCB_WINDOW_NONE;
    for (int i = 0; i < count && found == XCB_WINDOW_NONE; ++i) {
        if (hasProperty(children[i], state))
            found = children[i];
    }
    for (int i = 0; i < count && found == XCB_WINDOW_NONE; ++i)
        found = clientWindowIn(children[i], depth + 1);
    std::free(tree);
    return found;
}

// The 0 makes the server create an atom that does not exist yet, so a name can be looked up before
// any other client has used it. Each call is a round trip to the server, which is why the callers
// fetch an atom ahead of their loops.
xcb_atom_t XDisplay::atom(const char *name) {
    auto cookie = xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// Lists the children of the root in stacking order, the lowest first. A window that vanishes
// during the walk stays in the list, with the fields that could not be read left as they were.
std::vector<XDisplay::Window> XDisplay::topLevelWindows() {
    std::vector<Window> windows;
    auto *tree =
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_screen->root), nullptr);
    if (!tree)
        return windows;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    const xcb_atom_t state = atom("WM_STATE");
    for (int i = 0; i < count; ++i) {
        Window window;
        window.id = children[i];
        // A window manager's frame stands for the program's window inside it.
        bool framed = false;
        // A child that holds no marked window, as on a display without a window manager, is listed
        // as itself.
        if (!hasProperty(window.id, state)) {
            if (const xcb_window_t client = clientWindowIn(window.id)) {
                window.id = client;
                framed = true;
            }
        }
        // The length is counted in units of four bytes, so a title is read up to 1024 bytes.
        auto *name = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window.id, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256),
            nullptr);
        if (name) {
            window.title =
                QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(name)),
                                  xcb_get_property_value_length(name));
            std::free(name);
        }
        auto *geometry = xcb_get_geometry_reply(m_connection,
                                                xcb_get_geometry(m_connection, window.id), nullptr);
        if (geometry) {
            window.geometry = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
            std::free(geometry);
        }
        // The geometry reply places a window relative to its parent, here a part of the frame. A
        // client at (4, 24) in a parent at (100, 100) has to be moved to (104, 124); its size
        // stays.
        if (framed) {
            if (const auto place = screenPosition(window.id))
                window.geometry.moveTopLeft(*place);
        }
        auto *attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window.id), nullptr);
        if (attributes) {
            // Viewable requires that all ancestors are mapped too, so a client in a hidden frame
            // counts as not mapped.
            window.mapped = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
        }
        windows.push_back(window);
    }
    std::free(tree);
    return windows;
}

std::optional<XDisplay::Window> XDisplay::mappedWindowTitled(const QString &title) {
    for (const Window &window : topLevelWindows()) {
        if (window.mapped && window.title == title)
            return window;
    }
    return std::nullopt;
}

// Reads what the window manager writes on the root. If the property is absent its value is empty,
// which the length test turns into none.
xcb_window_t XDisplay::activeWindow() {
    auto *reply =
        xcb_get_property_reply(m_connection,
                               xcb_get_property(m_connection, 0, m_screen->root,
                                                atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
                               nullptr);
    xcb_window_t active = XCB_WINDOW_NONE;
    if (reply && xcb_get_property_value_length(reply) >= int(sizeof(xcb_window_t)))
        active = *static_cast<const xcb_window_t *>(xcb_get_property_value(reply));
    std::free(reply);
    return active;
}

// The answer need not be a window: X also uses 0 for no focus and 1 for focus that follows the
// pointer.
xcb_window_t XDisplay::inputFocus() {
    auto *reply =
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
    const xcb_window_t focus = reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    return focus;
}

// Translates the window's own origin (0, 0) into root coordinates, which works at any depth of
// nesting.
std::optional<QPoint> XDisplay::screenPosition(xcb_window_t window) {
    auto *place = xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_screen->root, 0, 0),
        nullptr);
    if (!place)
        return std::nullopt;
    const QPoint position(place->dst_x, place->dst_y);
    std::free(place);
    return position;
}

// The server refuses to read a window that is not viewable or a point outside it, and then there
// is no colour. The bytes F0, 60, 20, 00 become 0x2060F0, so red ends up in the highest of the
// three bytes.
std::optional<quint32> XDisplay::pixel(xcb_window_t window, QPoint point) {
    auto *image = xcb_get_image_reply(m_connection,
                                      xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window,
                                                    std::int16_t(point.x()),
                                                    std::int16_t(point.y()), 1, 1, ~0u),
                                      nullptr);
    if (!image)
        return std::nullopt;
    std::optional<quint32> colour;
    if (xcb_get_image_data_length(image) >= 4) {
        const std::uint8_t *data = xcb_get_image_data(image);
        // 24-bit visuals store blue, green, red, padding.
        colour = (quint32(data[2]) << 16) | (quint32(data[1]) << 8) | quint32(data[0]);
    }
    std::free(image);
    return colour;
}

QImage XDisplay::grab(xcb_window_t window, QSize size) {
    auto *image = xcb_get_image_reply(m_connection,
                                      xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window,
                                                    0, 0, std::uint16_t(size.width()),
                                                    std::uint16_t(size.height()), ~0u),
                                      nullptr);
    if (!image)
        return {};
    QImage result;
    // At four bytes a pixel, 375 by 700 needs 1,050,000 bytes; a shorter reply leaves the image
    // null. QImage only borrows the buffer it is given, so the copy has to be made before the
    // reply is freed.
    if (xcb_get_image_data_length(image) >= size.width() * size.height() * 4)
        result = QImage(xcb_get_image_data(image), size.width(), size.height(), size.width() * 4,
                        QImage::Format_RGB32)
                     .copy();
    std::free(image);
    return result;
}

void XDisplay::unmap(xcb_window_t window) {
    xcb_unmap_window(m_connection, window);
    // No reply is awaited here, so without the flush the request could stay in the connection's
    // buffer.
    xcb_flush(m_connection);
}

// Asks the program to close the window, as a window manager does for its close button. The program
// decides what follows, so the window may still exist when this returns.
void XDisplay::sendDeleteWindow(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events it has selected.
    xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(m_connection);
}

} // namespace e2e
