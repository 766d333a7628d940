/*
 * Ties the engine's life to that of the host window: onCreated() builds and connects the engine,
 * handleMessage() offers it events first, and onDestroyed() frees it.
 */
#include "host/engineviewwindow.h"

#include "host/plugins/pluginregistrant.h"

#include "engine/engine.h"
#include "engine/viewcontroller.h"

namespace host {

EngineViewWindow::EngineViewWindow(engine::EngineProject project,
                                   PluginRegistration registerPlugins)
    : m_project(std::move(project)),
      m_registerPlugins(registerPlugins ? std::move(registerPlugins)
                                        : PluginRegistration(&host::registerPlugins)) {}

// Freed here because the base destructor no longer reaches this class's onDestroyed().
EngineViewWindow::~EngineViewWindow() {
    m_viewController.reset();
}

bool EngineViewWindow::onCreated() {
    if (!HostWindow::onCreated())
        return false;
    const QRect frame = clientArea();
    auto controller =
        std::make_unique<engine::ViewController>(frame.width(), frame.height(), m_project);
    m_viewController = std::move(controller);
    // The controller is kept on failure, so its error text can still be read.
    if (!m_viewController->engine() || !m_viewController->view())
        return false;
    m_viewController->engine()->setTopLevelWindow(windowHandle());
    // Runs from the event loop, after the plug-in call that asked for it has returned.
    m_viewController->engine()->setTopLevelWindowDestroyer([this] { destroyWindow(); });
    // The application's entry point has already run inside the controller's constructor. Calls it
    // sent through the messenger wait for the event loop, so handlers installed here can still be
    // found.
    m_registerPlugins(m_viewController->engine());
    setContentWindow(m_viewController->view());
    return true;
}

// The view is a child of the top-level window, which would delete it as well; it has to go before
// that window does.
void EngineViewWindow::onDestroyed() {
    if (m_viewController)
        m_viewController.reset();
}

bool EngineViewWindow::handleMessage(QWindow *window, QEvent *event) {
    if (m_viewController && m_viewController->engine() &&
        m_viewController->engine()->handleTopLevelWindowEvent(window, event))
        return true;
    // The event is not used up here: the base class still gets it after the fonts are reloaded.
    if (event->type() == QEvent::ApplicationFontChange && m_viewController &&
        m_viewController->engine())
        m_viewController->engine()->reloadSystemFonts();
    return HostWindow::handleMessage(window, event);
}

} // namespace host
