/*
 * Leads a top-level window from creation to destruction. createWindow() works out the geometry,
 * shows the window, publishes a beacon through which it can be called back, and ends with
 * onCreated(). Events pass from TopLevelWindow::event() through windowProc() to the virtual
 * handleMessage(), where true stops Qt's own handling. Destruction takes the same road:
 * destroyNativeWindow() sends a WindowDestroyEvent, whose handling drops the beacon, runs
 * onDestroyed() and posts the quit.
 */
#include "host/hostwindow.h"

#include "host/trayavailability.h"

#include "platform/display.h"
#include "platform/settingsfile.h"
#include "platform/windowactivation.h"
#include "platform/windowfinder.h"

#include <QCoreApplication>
#include <QIcon>
#include <QResizeEvent>
#include <QTimer>

#include <cmath>

namespace host {

namespace {

// Counts HostWindow objects, with or without a native window.
int g_activeWindowCount = 0;

// Registration of the host window class, made once on first use.
struct WindowClassRegistrar {
    bool registered = false;
    QIcon icon;

    static WindowClassRegistrar &instance() {
        static WindowClassRegistrar registrar;
        return registrar;
    }

    void registerClass() {
        icon = QIcon(QStringLiteral(":/host/app_icon.png"));
        registered = true;
    }

    void unregisterClass() {
        icon = QIcon();
        registered = false;
    }
};

// Rounds down for negative values too, where plain division rounds towards zero: -5 gives -3, not
// -2.
int floorHalf(int value) {
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

} // namespace

TopLevelWindow::TopLevelWindow(HostWindow *owner) : m_owner(owner) {}

// After detach() there is no owner, and events get only Qt's own handling.
bool TopLevelWindow::event(QEvent *event) {
    if (m_owner && m_owner->windowProc(this, event))
        return true;
    return QWindow::event(event);
}

// The number is registered on the first call and kept, so sender and receiver compare the same
// type.
QEvent::Type WindowDestroyEvent::eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// 96 dpi is scale 1. For 375 x 700 at 144 dpi in a 1920 x 1080 area, the scale 1.5 gives 562 x
// 1050 at (679, 15). At 192 dpi the height is 1400 and y becomes -160.
QRect scaledCentredWindowRect(QSize logicalSize, int dpi, QSize fullScreenArea) {
    const double scale = dpi / 96.0;
    const int width = static_cast<int>(logicalSize.width() * scale);
    const int height = static_cast<int>(logicalSize.height() * scale);
    const int x = floorHalf(fullScreenArea.width() - width);
    const int y = floorHalf(fullScreenArea.height() - height);
    return {x, y, width, height};
}

HostWindow::HostWindow() {
    ++g_activeWindowCount;
}

HostWindow::~HostWindow() {
    // Lowered first, so that destroyWindow() sees zero when the last object goes and releases the
    // class.
    --g_activeWindowCount;
    destroyWindow();
}

int HostWindow::activeWindowCount() {
    return g_activeWindowCount;
}

bool HostWindow::windowClassRegistered() {
    return WindowClassRegistrar::instance().registered;
}

// createWindow() publishes the window under this name and hostMain() searches by it, so both
// starts must read the same setting to meet.
QString HostWindow::windowClassName() {
    return platform::SettingsFile::instance().string("hostWindowClassName",
                                                     QStringLiteral("PlimoXHostWindow"));
}

bool HostWindow::createWindow(const QString &title, QPoint origin, QSize size) {
    destroyWindow();
    auto &registrar = WindowClassRegistrar::instance();
    if (!registrar.registered)
        registrar.registerClass();

    // The origin only picks the monitor whose scaling applies; the position comes from centring.
    const int dpi = platform::monitorDpiNearest(origin);
    const QRect physical = scaledCentredWindowRect(size, dpi, platform::fullScreenArea());
    // Qt places windows in logical pixels of their screen.
    const double ratio = platform::devicePixelRatioNearest(origin);
    // At ratio 1.5, 562 x 1050 at (679, 15) becomes 374 x 700 at (452, 10). Positions use floor
    // because they can be negative: -160 becomes -107, where a cast would give -106.
    const QRect logical(
        QPoint(int(std::floor(physical.x() / ratio)), int(std::floor(physical.y() / ratio))),
        QSize(int(physical.width() / ratio), int(physical.height() / ratio)));

    auto *window = new TopLevelWindow(this);
    window->setTitle(title);
    window->setIcon(registrar.icon);
    window->setFlags(Qt::Window);
    window->setGeometry(logical);
    m_windowHandle = window;
    window->create();
    if (!window->handle()) {
        // Detached first, so nothing sent during the deletion comes back to this object.
        window->detach();
        delete window;
        m_windowHandle = nullptr;
        return false;
    }
    window->setVisible(true);
    // The beacon's callbacks hold this guarded pointer, which turns null with the window, so a
    // late call does nothing.
    QPointer<TopLevelWindow> guard(window);
    m_beacon =
        platform::WindowBeacon::publish(windowClassName(), title,
                                        {.showNormal =
                                             [guard] {
                                                 if (!guard)
                                                     return;
                                                 // A window that was taken off the screen behind
                                                 // Qt's back is shown afresh.
                                                 if (guard->isVisible() && !guard->isExposed())
                                                     guard->hide();
                                                 guard->showNormal();
                                             },
                                         .bringToForeground =
                                             [guard] {
                                                 if (guard) {
                                                     guard->raise();
                                                     guard->requestActivate();
                                                 }
                                             }});
    // By now the window is visible and published, so an override can use windowHandle() and
    // clientArea(). If it answers false, the window stays until destroyWindow() or the destructor.
    return onCreated();
}

// With a window open, onDestroyed() runs here and again through the destroy event, and
// createWindow() calls this even when there is no window. Overrides must therefore bear repeated
// calls.
void HostWindow::destroyWindow() {
    onDestroyed();
    if (m_windowHandle)
        destroyNativeWindow();
    if (g_activeWindowCount == 0)
        WindowClassRegistrar::instance().unregisterClass();
}

void HostWindow::destroyNativeWindow() {
    // A local copy is needed because handling the destroy event clears m_windowHandle.
    TopLevelWindow *window = m_windowHandle;
    if (!window)
        return;
    WindowDestroyEvent destroyEvent;
    windowProc(window, &destroyEvent);
    window->detach();
    window->destroy();
    // Deletion is put off because a close arrives from inside this window's own event(), which
    // still has to return.
    window->deleteLater();
    m_windowHandle = nullptr;
}

// Leaves the native window alone: destroyNativeWindow() is already at work on it further up the
// stack.
void HostWindow::runDestroySteps() {
    onDestroyed();
    if (g_activeWindowCount == 0)
        WindowClassRegistrar::instance().unregisterClass();
}

QRect HostWindow::clientArea() const {
    if (!m_windowHandle)
        return {};
    return QRect(QPoint(0, 0), m_windowHandle->size());
}

void HostWindow::setContentWindow(QWindow *content) {
    m_contentWindow = content;
    if (!content || !m_windowHandle)
        return;
    // The parent comes first, since the geometry is then relative to the host window's client
    // area.
    content->setParent(m_windowHandle);
    content->setGeometry(clientArea());
    content->setVisible(true);
    // The window itself has no item to take the keys: they belong to its content.
    platform::keepKeysInContent(m_windowHandle, content);
    content->requestActivate();
}

bool HostWindow::windowProc(QWindow *window, QEvent *event) {
    return handleMessage(window, event);
}

bool HostWindow::handleMessage(QWindow *window, QEvent *event) {
    if (event->type() == WindowDestroyEvent::eventType()) {
        // Cleared before onDestroyed() runs, so a nested destroyWindow() finds no window to
        // destroy twice.
        m_windowHandle = nullptr;
        m_beacon.reset();
        runDestroySteps();
        if (m_quitOnClose)
            QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        return true;
    }
    switch (event->type()) {
    case QEvent::Close:
        // Closing a window destroys it, unless a plug-in took the close first.
        event->ignore();
        destroyNativeWindow();
        return true;
    case QEvent::WindowStateChange:
        // Minimised, the window goes to the tray; without a tray it stays in the taskbar, the only
        // way back to it.
        if ((window->windowState() & Qt::WindowMinimized) && isSystemTrayAvailable()) {
            window->hide();
            return true;
        }
        return false;
    case QEvent::Resize:
        if (m_contentWindow)
            m_contentWindow->setGeometry(
                QRect(QPoint(0, 0), static_cast<QResizeEvent *>(event)->size()));
        // False lets QWindow carry on with its own resize handling.
        return false;
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
        // Activation puts the focus on the outer window, so the keys are handed on each time.
        platform::passKeysToContent(window, m_contentWindow);
        return false;
    default:
        return false;
    }
}

} // namespace host
