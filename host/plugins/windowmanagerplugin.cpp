/*
 * Serves the window-manager channel in both directions: method calls act on the registrar's
 * top-level window, and that window's events and focus changes go back as "onEvent" messages. The
 * two directions share the plugin's state: a call sets the close-prevention flag that the close
 * event reads, and the last known window states and focus are kept so that only transitions are
 * reported. The registrar must outlive the plugin, which uses it even in its destructor.
 */
#include "host/plugins/windowmanagerplugin.h"

#include "host/plugins/channelnames.h"
#include "host/plugins/pluginregistrant.h"
#include "host/plugins/pluginsupport.h"

#include "engine/engine.h"
#include "engine/pluginregistrar.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariantMap>

namespace host {

namespace {

const QString kChannel = QLatin1String(channels::kWindowManager);

// Takes the size only when both keys are present; {"width": 800} alone gives the whole fallback,
// not a mix of the two.
QSize sizeFrom(const QVariant &value, QSize fallback) {
    const QVariantMap map = value.toMap();
    if (!map.contains(QStringLiteral("width")) || !map.contains(QStringLiteral("height")))
        return fallback;
    return {map.value(QStringLiteral("width")).toInt(),
            map.value(QStringLiteral("height")).toInt()};
}

// Climbs the parent chain starting with the window itself, so the top-level window counts as
// belonging to itself.
bool belongsTo(QWindow *window, QWindow *topLevel) {
    for (QWindow *w = window; w; w = w->parent()) {
        if (w == topLevel)
            return true;
    }
    return false;
}

void centreOnPrimaryScreen(QWindow *window) {
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The available geometry leaves out panels and taskbars. With 1920x1040 available at the
    // origin the centre is (959, 519), which puts an 800x600 window at (560, 220).
    QRect frame = window->geometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->setPosition(frame.topLeft());
}

void showActive(QWindow *window) {
    // A minimised window is hidden by the host; showing restores it first.
    if (window->windowState() & Qt::WindowMinimized || !window->isVisible())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->requestActivate();
}

} // namespace

WindowManagerPlugin::WindowManagerPlugin(engine::PluginRegistrar *registrar)
    : QObject(registrar->engine()), m_registrar(registrar) {
    m_delegate = registrar->registerTopLevelWindowEventDelegate(
        [this](QWindow *window, QEvent *event) { return onWindowEvent(window, event); });
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            &WindowManagerPlugin::onFocusWindowChanged);
    handleEvents();
}

// The delegate captures this object, so it has to be unregistered before the object goes. The
// focus connection ends by itself with its receiver.
WindowManagerPlugin::~WindowManagerPlugin() {
    m_registrar->unregisterTopLevelWindowEventDelegate(m_delegate);
}

QWindow *WindowManagerPlugin::window() const {
    return m_registrar->topLevelWindow();
}

void WindowManagerPlugin::handleEvents() {
    // The handler can be called after the plugin is gone. The guarded pointer then yields no
    // window, and the check below throws before any later branch dereferences it.
    QPointer<WindowManagerPlugin> self(this);
    serveChannel(m_registrar, kChannel, [self](engine::MethodCall call) -> QCoro::Task<QVariant> {
        QWindow *window = self ? self->window() : nullptr;
        const QString &m = call.method;
        const QVariantMap args = call.arguments.toMap();
        // Answered ahead of the window check, so it succeeds even while there is no main window.
        if (m == QLatin1String("ensureInitialized"))
            co_return QVariant();
        if (!window)
            throw engine::MethodCallError(QStringLiteral("noWindow"),
                                          QStringLiteral("the main window does not exist"));
        if (m == QLatin1String("waitUntilReadyToShow")) {
            // Normal title bar, not full screen, not maximised, restored; then size, centre,
            // minimum size and the taskbar entry.
            window->setFlags(Qt::Window);
            window->setWindowStates(Qt::WindowNoState);
            const QSize size = sizeFrom(args.value(QStringLiteral("size")), window->size());
            window->resize(size);
            // Without a complete size the invalid QSize() is passed, which Qt bounds to zero: the
            // window then has no minimum.
            window->setMinimumSize(sizeFrom(args.value(QStringLiteral("minimumSize")), QSize()));
            // Centring is on unless the caller turns it off, and comes after the resize because it
            // works from the window's current geometry.
            if (args.value(QStringLiteral("center"), true).toBool())
                centreOnPrimaryScreen(window);
            co_return QVariant();
        }
        if (m == QLatin1String("show")) {
            showActive(window);
            co_return QVariant();
        }
        if (m == QLatin1String("hide")) {
            window->hide();
            co_return QVariant();
        }
        if (m == QLatin1String("minimize")) {
            window->showMinimized();
            co_return QVariant();
        }
        if (m == QLatin1String("focus")) {
            window->raise();
            window->requestActivate();
            co_return QVariant();
        }
        if (m == QLatin1String("isVisible"))
            co_return QVariant(window->isVisible());
        if (m == QLatin1String("isFocused"))
            co_return QVariant(self->m_focused);
        // A hidden window counts as minimised too, in keeping with how showing one restores it.
        if (m == QLatin1String("isMinimized"))
            co_return QVariant(bool(window->windowState() & Qt::WindowMinimized) ||
                               !window->isVisible());
        if (m == QLatin1String("setPreventClose")) {
            self->m_preventClose = args.value(QStringLiteral("isPreventClose")).toBool();
            co_return QVariant();
        }
        if (m == QLatin1String("isPreventClose"))
            co_return QVariant(self->m_preventClose);
        if (m == QLatin1String("setSize")) {
            // Here the arguments themselves hold width and height; there is no nested "size" map
            // as in waitUntilReadyToShow.
            window->resize(sizeFrom(call.arguments, window->size()));
            co_return QVariant();
        }
        if (m == QLatin1String("setMinimumSize")) {
            window->setMinimumSize(sizeFrom(call.arguments, QSize()));
            co_return QVariant();
        }
        if (m == QLatin1String("center")) {
            centreOnPrimaryScreen(window);
            co_return QVariant();
        }
        if (m == QLatin1String("destroy")) {
            self->m_registrar->engine()->destroyTopLevelWindow();
            co_return QVariant();
        }
        throw engine::MethodCallError::notImplemented(kChannel, m);
    });
}

// Returns true only for a close that is held back; every other event is at most reported and goes
// on to its normal handling.
bool WindowManagerPlugin::onWindowEvent(QWindow *window, QEvent *event) {
    if (window != this->window())
        return false;
    switch (event->type()) {
    case QEvent::Close:
        if (!m_preventClose)
            return false;
        // The window stays open and the other side is told of the attempt; it can still end the
        // window with "destroy".
        event->ignore();
        sendEvent(kChannel, QStringLiteral("onEvent"),
                  QVariantMap{{QStringLiteral("eventName"), QStringLiteral("close")}});
        return true;
    case QEvent::WindowStateChange: {
        const Qt::WindowStates states = window->windowStates();
        QString name;
        // The first matching transition wins, so one change sends at most one event. A maximised
        // window that is minimised sends "minimize", and coming back sends "restore" alone, since
        // the minimised checks precede the maximised ones.
        if ((states & Qt::WindowMinimized) && !(m_states & Qt::WindowMinimized))
            name = QStringLiteral("minimize");
        else if (!(states & Qt::WindowMinimized) && (m_states & Qt::WindowMinimized))
            name = QStringLiteral("restore");
        else if ((states & Qt::WindowMaximized) && !(m_states & Qt::WindowMaximized))
            name = QStringLiteral("maximize");
        else if (!(states & Qt::WindowMaximized) && (m_states & Qt::WindowMaximized))
            name = QStringLiteral("unmaximize");
        // Stored even when no name matched, such as on a change to full screen, so the next event
        // is compared with the latest states.
        m_states = states;
        if (!name.isEmpty())
            sendEvent(kChannel, QStringLiteral("onEvent"),
                      QVariantMap{{QStringLiteral("eventName"), name}});
        return false;
    }
    case QEvent::Resize:
        sendEvent(kChannel, QStringLiteral("onEvent"),
                  QVariantMap{{QStringLiteral("eventName"), QStringLiteral("resize")}});
        return false;
    case QEvent::Move:
        sendEvent(kChannel, QStringLiteral("onEvent"),
                  QVariantMap{{QStringLiteral("eventName"), QStringLiteral("move")}});
        return false;
    default:
        return false;
    }
}

void WindowManagerPlugin::onFocusWindowChanged(QWindow *focus) {
    QWindow *topLevel = window();
    if (!topLevel)
        return;
    // A null focus window means the application has lost focus, which counts as a blur.
    const bool focused = focus && belongsTo(focus, topLevel);
    // Focus moving between the top-level window and its child windows leaves the result unchanged
    // and sends nothing.
    if (focused == m_focused)
        return;
    m_focused = focused;
    sendEvent(kChannel, QStringLiteral("onEvent"),
              QVariantMap{{QStringLiteral("eventName"),
                           focused ? QStringLiteral("focus") : QStringLiteral("blur")}});
}

void registerWindowManagerPlugin(engine::PluginRegistrar *registrar) {
    // The constructor makes the engine the parent, which owns and deletes the plugin.
    new WindowManagerPlugin(registrar);
}

} // namespace host
