#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWindow>

namespace engine {
class PluginRegistrar;
}

namespace host {

// The window-management facility: options of the main window, show, hide, focus, the close
// guard and destruction, and the window's events ("focus", "blur", "close", "minimize",
// "restore", "maximize", "unmaximize", "resize", "move") sent to the application as "onEvent".
class WindowManagerPlugin : public QObject {
    Q_OBJECT
public:
    explicit WindowManagerPlugin(engine::PluginRegistrar *registrar);
    ~WindowManagerPlugin() override;

    [[nodiscard]] bool preventClose() const { return m_preventClose; }
    [[nodiscard]] QWindow *window() const;

private:
    void handleEvents();
    bool onWindowEvent(QWindow *window, QEvent *event);
    void onFocusWindowChanged(QWindow *focus);

    engine::PluginRegistrar *m_registrar;
    int m_delegate = 0;
    bool m_preventClose = false;
    bool m_focused = false;
    Qt::WindowStates m_states;
};

} // namespace host
