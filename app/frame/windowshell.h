#pragma once

#include "app/frame/appenums.h"
#include "app/frame/mainwindow.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>

class QQmlEngine;
class QJSEngine;

namespace app {

// The platforms the desktop notifications are set up for: every one but ios, in declaration
// order.
inline constexpr std::array notificationPlatforms{
    NotificationPlatform::android, NotificationPlatform::macos, NotificationPlatform::windows};

inline constexpr char trayIconPath[] = "assets/windows/app_icon.ico";
inline constexpr char trayConnectedIconPath[] = "assets/windows/app_icon_connected.ico";

// Window options, the ready-to-show handling and (detached) the tray. Completes once the window
// facility is initialised.
QCoro::Task<> setUpWindow();
// The tray icon, its three-entry menu and its event handling.
QCoro::Task<> setUpTray();
// Started without waiting.
void setTrayConnectedIcon(bool connected);
void setTrayIcon(const QString &assetPath);
void onTrayEvent(const QString &eventName);
// Sends the tray menu again once the start-up locale is known; nothing before the tray exists,
// and a menu still on its way takes the texts of the locale in force once it has arrived.
void refreshTrayMenu();
void onTrayMenuItem(const QString &key);

// What the main shell answers the window's events with.
struct WindowListener {
    std::function<void(const QString &eventName)> onWindowEvent;
    std::function<void()> onWindowClose;
};
// Registers the listener and turns prevent-close on, so the close button reaches the listener.
QCoro::Task<> interceptWindowClose(WindowListener listener);
// Stops delivering window events to the listener.
void removeWindowListener();
// "focus" sets windowFocused true; "blur", "close" and "minimize" false; others nothing.
void onWindowEvent(const QString &eventName);
// Logs "onWindowClose" and hides the window to the tray, or minimises it where the desktop has no
// tray.
void hideWindowOnClose();

// The shown desktop notifications and their click handling.
class NotificationService {
public:
    static NotificationService &instance();

    [[nodiscard]] bool isSetUp() const { return m_setUp; }
    void setSetUp(bool setUp) { m_setUp = setUp; }

    // The clicks the facility reports.
    void handleClick(const QString &identifier);
    void handleClickAction(const QString &identifier, int actionIndex);
    void forget(const QString &identifier) { m_shown.remove(identifier); }
    void remember(const QString &identifier) { m_shown.insert(identifier, true); }
    [[nodiscard]] bool isShown(const QString &identifier) const {
        return m_shown.contains(identifier);
    }

private:
    bool m_setUp = false;
    QHash<QString, bool> m_shown;
};

struct DesktopNotification {
    // A new UUID text unless given.
    QString identifier;
    QString title;
    QString body;
    QStringList actions;
};

// Sets the facility up with the display name as the app name.
QCoro::Task<> initNotifications(NotificationService &service);
// Fails with the facility's error before a successful set-up. Answers the identifier.
QCoro::Task<QString> showNotification(DesktopNotification notification);
QCoro::Task<> closeNotification(QString identifier);

// The main shell's link to the window: what its screen state does when it starts and goes.
class WindowShell : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static WindowShell &instance();
    static WindowShell *create(QQmlEngine *, QJSEngine *);

    // The close button then hides the window to the tray.
    Q_INVOKABLE void mainShellStarted();
    // Logs "main page dispose", stops the window events, removes the tray icon and deletes
    // MainController.
    Q_INVOKABLE void mainShellDisposed();

private:
    WindowShell() = default;
};

} // namespace app
