#include "tests/e2e/xdisplay.h"

#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <cstring>

namespace e2e {

XDisplay::XDisplay() = default;

XDisplay::~XDisplay() {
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
    while (!number.contains('\n') && timer.elapsed() < 10000) {
        m_server.waitForReadyRead(200);
        number += m_server.readAllStandardOutput();
    }
    if (!number.contains('\n'))
        return false;
    m_name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    m_connection = xcb_connect(m_name.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(m_connection))
        return false;
    m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    return m_screen != nullptr;
}

xcb_atom_t XDisplay::atom(const char *name) {
    auto cookie = xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

std::vector<XDisplay::Window> XDisplay::topLevelWindows() {
    std::vector<Window> windows;
    auto *tree =
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_screen->root), nullptr);
    if (!tree)
        return windows;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    for (int i = 0; i < count; ++i) {
        Window window;
        window.id = children[i];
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
        auto *attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window.id), nullptr);
        if (attributes) {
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
    if (xcb_get_image_data_length(image) >= size.width() * size.height() * 4)
        result = QImage(xcb_get_image_data(image), size.width(), size.height(), size.width() * 4,
                        QImage::Format_RGB32)
                     .copy();
    std::free(image);
    return result;
}

void XDisplay::unmap(xcb_window_t window) {
    xcb_unmap_window(m_connection, window);
    xcb_flush(m_connection);
}

void XDisplay::sendDeleteWindow(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(m_connection);
}

} // namespace e2e
