/*
 * Drives the desktop window, the tray icon and the notifications through three named method
 * channels. Outgoing requests pass through call, or through callDetached when nobody waits;
 * incoming events arrive at one handler per channel, which passes them to the window listener, the
 * tray functions or NotificationService. Handlers are installed before the request that can set
 * events going, and that order has to be kept. The window listener and the flag for a built tray
 * menu are static state shared by these functions. Functions ending in Detached catch and log
 * their own exceptions, because their callers drop the task.
 */
#include "app/frame/windowshell.h"

#include "app/frame/appcontext.h"
#include "app/frame/applogger.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/framehooks.h"
#include "app/frame/maincontroller.h"
#include "app/frame/sessionstate.h"

#include "engine/methodchannel.h"

#include <QQmlEngine>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

using namespace Qt::StringLiterals;

namespace app {

namespace {

QString windowChannel() {
    return u"window_manager"_s;
}
QString trayChannel() {
    return u"system_tray"_s;
}
QString notificationChannel() {
    return u"desktop_notifications"_s;
}

engine::MethodChannel channel(const QString &name) {
    return engine::MethodChannel(name, engine::ChannelSide::App);
}

// The parameters are taken by value and the channel is a local, so all of them live in the
// coroutine frame while the reply is awaited. References to a caller's temporaries would dangle
// after the first suspension.
QCoro::Task<QVariant> call(QString channelName, QString method, QVariant arguments = {}) {
    const engine::MethodChannel target = channel(channelName);
    co_return co_await target.invokeMethod(std::move(method), std::move(arguments));
}

// A call nobody waits for; its failure is not reported.
QCoro::Task<> callDetached(QString channelName, QString method, QVariant arguments = {}) {
    try {
        // channelName and method are copied, not moved, because the log line in the catch still
        // needs them.
        co_await call(channelName, method, std::move(arguments));
    } catch (const std::exception &error) {
        printDebugLog(
            u"%1 %2 failed: %3"_s.arg(channelName, method, QString::fromUtf8(error.what())));
    }
}

QVariantMap sizeMap(int width, int height) {
    QVariantMap size;
    size.insert(u"width"_s, width);
    size.insert(u"height"_s, height);
    return size;
}

QVariantMap trayInfo(const QString &iconPath) {
    QVariantMap info;
    info.insert(u"iconPath"_s, iconPath);
    info.insert(u"title"_s, QString());
    info.insert(u"toolTip"_s, QString());
    info.insert(u"isTemplate"_s, false);
    return info;
}

QVariantMap menuItem(const QString &key, const QString &label) {
    QVariantMap item;
    item.insert(u"key"_s, key);
    item.insert(u"label"_s, label);
    item.insert(u"enabled"_s, true);
    return item;
}

// Focus is requested only after show has been answered; if show throws, focus is never sent and
// the caller gets the exception.
QCoro::Task<> showAndFocusWindow() {
    co_await call(windowChannel(), u"show"_s);
    co_await call(windowChannel(), u"focus"_s);
}

// The initial size is also the minimum, so the window can grow but not shrink below 375 x 700. It
// is shown only after the window side has answered waitUntilReadyToShow.
QCoro::Task<> readyToShowDetached() {
    try {
        QVariantMap options;
        options.insert(u"size"_s, sizeMap(375, 700));
        options.insert(u"minimumSize"_s, sizeMap(375, 700));
        options.insert(u"center"_s, true);
        options.insert(u"skipTaskbar"_s, false);
        options.insert(u"titleBarStyle"_s, u"normal"_s);
        co_await call(windowChannel(), u"waitUntilReadyToShow"_s, options);
        co_await showAndFocusWindow();
    } catch (const std::exception &error) {
        printDebugLog(u"show window failed: "_s + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> setUpTrayDetached() {
    try {
        co_await setUpTray();
    } catch (const std::exception &error) {
        printDebugLog(u"tray set-up failed: "_s + QString::fromUtf8(error.what()));
    }
}

// Empty while nobody listens. interceptWindowClose fills it, replacing an earlier listener, and
// removeWindowListener empties it.
std::optional<WindowListener> &windowListener() {
    static std::optional<WindowListener> listener;
    return listener;
}

// A close event reaches both callbacks in turn: onWindowEvent first, which marks the window
// unfocused, then onWindowClose, which hides it. Without a listener an event is still answered,
// with an empty value, and has no effect.
QCoro::Task<QVariant> handleWindowCall(engine::MethodCall call) {
    if (call.method != u"onEvent"_s)
        throw engine::MethodCallError::notImplemented(windowChannel(), call.method);
    const QString eventName = call.arguments.toMap().value(u"eventName"_s).toString();
    // A copy: the listener may remove itself.
    if (const std::optional<WindowListener> listener = windowListener()) {
        if (listener->onWindowEvent)
            listener->onWindowEvent(eventName);
        if (eventName == u"close"_s && listener->onWindowClose)
            listener->onWindowClose();
    }
    co_return QVariant();
}

QCoro::Task<QVariant> handleTrayCall(engine::MethodCall call) {
    const QVariantMap arguments = call.arguments.toMap();
    if (call.method == u"onTrayEvent"_s)
        onTrayEvent(arguments.value(u"eventName"_s).toString());
    else if (call.method == u"onMenuItemClick"_s)
        onTrayMenuItem(arguments.value(u"key"_s).toString());
    else
        throw engine::MethodCallError::notImplemented(trayChannel(), call.method);
    co_return QVariant();
}

// Brings the window forward, then treats the two kinds of click differently: with an action index
// the click is logged and the notification left alone, without one the notification is closed. The
// identifier is a copy because the work goes on after the channel handler has returned.
QCoro::Task<> showFocusThen(QString identifier, std::optional<int> actionIndex) {
    try {
        co_await showAndFocusWindow();
        if (actionIndex) {
            printDebugLog(u"onClickAction %1 - %2"_s.arg(identifier).arg(*actionIndex));
            co_return;
        }
        co_await closeNotification(identifier);
    } catch (const std::exception &error) {
        printDebugLog(u"notification click failed: "_s + QString::fromUtf8(error.what()));
    }
}

// A click starts its follow-up work without waiting for it, so the reply is not held up by the
// window calls. On onClose the identifier is just forgotten, and no close request goes back. A
// missing actionIndex reads as 0.
QCoro::Task<QVariant> handleNotificationCall(engine::MethodCall call) {
    const QVariantMap arguments = call.arguments.toMap();
    const QString identifier = arguments.value(u"identifier"_s).toString();
    auto &service = NotificationService::instance();
    if (call.method == u"onClick"_s)
        service.handleClick(identifier);
    else if (call.method == u"onClickAction"_s)
        service.handleClickAction(identifier, arguments.value(u"actionIndex"_s).toInt());
    else if (call.method == u"onClose"_s)
        service.forget(identifier);
    else
        throw engine::MethodCallError::notImplemented(notificationChannel(), call.method);
    co_return QVariant();
}

QCoro::Task<> stopCoreDetached() {
    try {
        // Without a hook there is nothing to stop and the task ends at once.
        if (const auto &stop = frameHooks().stopCore)
            co_await stop();
    } catch (const std::exception &error) {
        printDebugLog(u"stopCore failed: "_s + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> quitAppDetached() {
    try {
        co_await quitApp();
    } catch (const std::exception &error) {
        printDebugLog(u"quitApp failed: "_s + QString::fromUtf8(error.what()));
    }
}

} // namespace

// Returns once ensureInitialized has been answered or refused; showing the window and building the
// tray carry on by themselves. Only a MethodCallError counts as a missing window facility, and any
// other exception goes to the caller.
QCoro::Task<> setUpWindow() {
    bool windowReady = true;
    try {
        co_await call(windowChannel(), u"ensureInitialized"_s);
    } catch (const engine::MethodCallError &error) {
        // Without the window facility there is nothing to show; the tray, a facility of its own,
        // is still built and the start goes on.
        printDebugLog(u"window facility unavailable: "_s + error.message());
        windowReady = false;
    }
    if (windowReady)
        readyToShowDetached();
    setUpTrayDetached();
}

namespace {

// Built anew on each call so that the show entry follows the locale in force. It is the only
// translated label, so two menus differ only when that text does.
QVariantMap trayMenu() {
    QVariantList items;
    items.append(menuItem(u"show"_s, translateKey(u"show"_s)));
    items.append(menuItem(u"hide"_s, u"Hide"_s));
    items.append(menuItem(u"exit"_s, u"Exit"_s));
    QVariantMap menu;
    menu.insert(u"items"_s, items);
    return menu;
}

// Becomes true once the first context menu has been accepted. Until then refreshTrayMenu sends
// nothing, and the comparison at the end of setUpTray makes up for a refresh that was skipped.
bool &trayMenuBuilt() {
    static bool built = false;
    return built;
}

} // namespace

QCoro::Task<> setUpTray() {
    // Installed before the tray exists, so that its first click already finds a handler.
    channel(trayChannel()).setMethodCallHandler(handleTrayCall);
    co_await call(trayChannel(), u"initSystemTray"_s, trayInfo(QString::fromLatin1(trayIconPath)));
    // Kept for the comparison below, which needs the exact menu that was sent and not one built
    // after the wait.
    const QVariantMap menu = trayMenu();
    co_await call(trayChannel(), u"setContextMenu"_s, menu);
    trayMenuBuilt() = true;
    // The start-up locale may have been installed while the menu was on its way, and its refresh
    // found no menu to replace: the texts of the locale in force go now.
    if (const QVariantMap current = trayMenu(); current != menu)
        callDetached(trayChannel(), u"setContextMenu"_s, current);
}

void refreshTrayMenu() {
    // The tray is built during the init chain, before the root view resolves the locale, so its
    // translated entry is sent again in the start-up language. A menu still on its way is checked
    // once it has arrived.
    if (trayMenuBuilt())
        callDetached(trayChannel(), u"setContextMenu"_s, trayMenu());
}

// Sends the whole tray description, so the empty title and tool tip go along with the new icon.
void setTrayIcon(const QString &assetPath) {
    callDetached(trayChannel(), u"setSystemTrayInfo"_s, trayInfo(assetPath));
}

void setTrayConnectedIcon(bool connected) {
    setTrayIcon(QString::fromLatin1(connected ? trayConnectedIconPath : trayIconPath));
}

// A left click brings up the window and a right click the menu; other events are only logged.
void onTrayEvent(const QString &eventName) {
    printDebugLog(u"eventName: "_s + eventName);
    if (eventName == u"click"_s)
        callDetached(trayChannel(), u"showAppWindow"_s);
    else if (eventName == u"right-click"_s)
        callDetached(trayChannel(), u"popUpContextMenu"_s);
}

// Show and hide act on the window alone, while exit goes through quitApp, so a running core is
// told to stop. An unknown key does nothing.
void onTrayMenuItem(const QString &key) {
    if (key == u"show"_s) {
        callDetached(trayChannel(), u"showAppWindow"_s);
    } else if (key == u"hide"_s) {
        callDetached(trayChannel(), u"hideAppWindow"_s);
    } else if (key == u"exit"_s) {
        writeInfoLog(u"click exit"_s);
        quitAppDetached();
    }
}

// The listener and the handler are in place before the window is told not to close by itself. The
// other way round, a close arriving in between would be held back with nobody to act on it.
QCoro::Task<> interceptWindowClose(WindowListener listener) {
    windowListener() = std::move(listener);
    channel(windowChannel()).setMethodCallHandler(handleWindowCall);
    QVariantMap preventClose;
    preventClose.insert(u"isPreventClose"_s, true);
    co_await call(windowChannel(), u"setPreventClose"_s, preventClose);
}

// Only the listener goes: the channel handler stays installed and answers later events without
// acting on them.
void removeWindowListener() {
    windowListener().reset();
}

// A close counts as losing focus because the window is then hidden or minimised, not destroyed.
// Events not named here leave the flag as it was.
void onWindowEvent(const QString &eventName) {
    auto &focused = SessionState::instance().windowFocused();
    if (eventName == u"focus"_s)
        focused = true;
    else if (eventName == u"blur"_s || eventName == u"close"_s || eventName == u"minimize"_s)
        focused = false;
}

namespace {

// Hidden, the window comes back only through the tray: on a desktop without one it is minimised
// and stays in the taskbar. A tray facility that cannot answer counts as no tray.
QCoro::Task<> hideToTrayOrMinimise() {
    bool trayAvailable = false;
    try {
        trayAvailable = (co_await call(trayChannel(), u"isSystemTrayAvailable"_s)).toBool();
    } catch (const std::exception &error) {
        printDebugLog(u"isSystemTrayAvailable failed: "_s + QString::fromUtf8(error.what()));
    }
    // Both requests log their own failure, so no exception is left in the task that
    // hideWindowOnClose drops.
    if (trayAvailable)
        co_await callDetached(trayChannel(), u"hideAppWindow"_s);
    else
        co_await callDetached(windowChannel(), u"minimize"_s);
}

} // namespace

void hideWindowOnClose() {
    writeInfoLog(u"onWindowClose"_s);
    hideToTrayOrMinimise();
}

NotificationService &NotificationService::instance() {
    static NotificationService service;
    return service;
}

// Passing no action index makes showFocusThen close the notification once the window has focus.
void NotificationService::handleClick(const QString &identifier) {
    printDebugLog(u"notification-onClick "_s + identifier);
    showFocusThen(identifier, std::nullopt);
}

void NotificationService::handleClickAction(const QString &identifier, int actionIndex) {
    showFocusThen(identifier, actionIndex);
}

// The service is marked ready only when setup answers true; an empty answer converts to false, as
// does a MethodCallError. service is held by reference across the wait, so it must outlive the
// task.
QCoro::Task<> initNotifications(NotificationService &service) {
    channel(notificationChannel()).setMethodCallHandler(handleNotificationCall);
    QVariantMap setup;
    setup.insert(u"appName"_s, AppContext::instance().config().displayName);
    setup.insert(u"shortcutPolicy"_s, u"requireCreate"_s);
    try {
        const QVariant ready = co_await call(notificationChannel(), u"setup"_s, setup);
        service.setSetUp(ready.toBool());
    } catch (const engine::MethodCallError &error) {
        printDebugLog(u"notifications unavailable: "_s + error.message());
        service.setSetUp(false);
    }
}

QCoro::Task<QString> showNotification(DesktopNotification notification) {
    // The generated identifier is also the return value, which lets a caller that gave none close
    // the notification later.
    if (notification.identifier.isEmpty())
        notification.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVariantList actions;
    for (const QString &text : std::as_const(notification.actions)) {
        QVariantMap action;
        action.insert(u"text"_s, text);
        actions.append(action);
    }
    QVariantMap arguments;
    arguments.insert(u"identifier"_s, notification.identifier);
    arguments.insert(u"title"_s, notification.title);
    arguments.insert(u"body"_s, notification.body);
    arguments.insert(u"actions"_s, actions);
    // Remembered before the request goes out, as a click or close may arrive before the reply to
    // show does.
    NotificationService::instance().remember(notification.identifier);
    co_await call(notificationChannel(), u"show"_s, arguments);
    co_return notification.identifier;
}

QCoro::Task<> closeNotification(QString identifier) {
    QVariantMap arguments;
    arguments.insert(u"identifier"_s, identifier);
    // Forgotten before the request, so the service no longer holds the identifier while the reply
    // is awaited, nor if the request fails.
    NotificationService::instance().forget(identifier);
    co_await call(notificationChannel(), u"close"_s, arguments);
}

QCoro::Task<> quitApp() {
    // Connecting and reloading, the core runs (or is being started) as much as when connected:
    // left alone it would keep its tunnel after the program has gone.
    switch (SessionState::instance().connectionState().value().state()) {
    case ConnectionState::connecting:
    case ConnectionState::connected:
    case ConnectionState::reloading:
        // Started but not awaited: the stop runs to its first suspension, then the destroy request
        // is sent without waiting for it to finish.
        stopCoreDetached();
        break;
    default:
        break;
    }
    co_await call(windowChannel(), u"destroy"_s);
}

// Unlike quitApp, this asks for no stop of the core and does not wait for the window's answer.
void destroyMainWindow() {
    callDetached(windowChannel(), u"destroy"_s);
}

// The ownership is set once, inside the initialiser, so the object is already marked as belonging
// to C++ when create first hands it to an engine. It lives until the process ends.
WindowShell &WindowShell::instance() {
    static WindowShell *shell = [] {
        auto *created = new WindowShell;
        QQmlEngine::setObjectOwnership(created, QQmlEngine::CppOwnership);
        return created;
    }();
    return *shell;
}

WindowShell *WindowShell::create(QQmlEngine *, QJSEngine *) {
    return &instance();
}

namespace {
QCoro::Task<> interceptDetached() {
    try {
        // Joins the two free functions into one listener: onWindowEvent keeps the focus flag and
        // hideWindowOnClose turns a close into hiding.
        co_await interceptWindowClose(WindowListener{onWindowEvent, hideWindowOnClose});
    } catch (const std::exception &error) {
        printDebugLog(u"interceptWindowClose failed: "_s + QString::fromUtf8(error.what()));
    }
}
} // namespace

void WindowShell::mainShellStarted() {
    interceptDetached();
}

// Undoes mainShellStarted and takes the tray down. The listener goes first, so window events that
// still arrive cannot change the focus flag or hide the window while the tray and the controller
// are being removed.
void WindowShell::mainShellDisposed() {
    writeInfoLog(u"main page dispose"_s);
    removeWindowListener();
    callDetached(trayChannel(), u"destroy"_s);
    ControllerRegistry::instance().deleteController<MainController>();
}

} // namespace app
