#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWindow>

#include <memory>

namespace platform {
class WindowBeacon;
}

namespace host {

class HostWindow;

// The native top-level window; every event goes to its HostWindow first.
class TopLevelWindow final : public QWindow {
    Q_OBJECT
public:
    explicit TopLevelWindow(HostWindow *owner);
    void detach() { m_owner = nullptr; }

protected:
    bool event(QEvent *event) override;

private:
    HostWindow *m_owner;
};

// The event a window receives while it is being destroyed (after which it is gone).
class WindowDestroyEvent final : public QEvent {
public:
    static QEvent::Type eventType();
    WindowDestroyEvent() : QEvent(eventType()) {}
};

// Physical pixels: a window of `logicalSize` on a monitor of `dpi`, centred in the full-screen
// area (negative coordinates when the window is larger than that area).
QRect scaledCentredWindowRect(QSize logicalSize, int dpi, QSize fullScreenArea);

// The host's top-level window: the window class registered once per process, a DPI-scaled,
// centred, visible window, one content window filling its client area, hidden when minimised
// where a tray can bring it back,
// and the quit request when it is destroyed.
class HostWindow {
public:
    HostWindow();
    virtual ~HostWindow();

    HostWindow(const HostWindow &) = delete;
    HostWindow &operator=(const HostWindow &) = delete;

    bool createWindow(const QString &title, QPoint origin, QSize size);
    void destroyWindow();

    [[nodiscard]] QRect clientArea() const;
    void setContentWindow(QWindow *content);
    void setQuitOnClose(bool quitOnClose) { m_quitOnClose = quitOnClose; }

    [[nodiscard]] QWindow *windowHandle() const { return m_windowHandle; }
    [[nodiscard]] QWindow *contentWindow() const { return m_contentWindow; }

    static int activeWindowCount();
    static bool windowClassRegistered();
    // The class name of host windows (the setting hostWindowClassName).
    static QString windowClassName();

    // Entry of every event of the top-level window; answers whether it was handled.
    bool windowProc(QWindow *window, QEvent *event);

protected:
    virtual bool handleMessage(QWindow *window, QEvent *event);
    virtual bool onCreated() { return true; }
    virtual void onDestroyed() {}

private:
    void runDestroySteps();
    void destroyNativeWindow();

    bool m_quitOnClose = false;
    QPointer<TopLevelWindow> m_windowHandle;
    QPointer<QWindow> m_contentWindow;
    std::unique_ptr<platform::WindowBeacon> m_beacon;
};

} // namespace host
