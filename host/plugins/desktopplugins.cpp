// The small desktop facilities: the primary display, bringing the main window to the front and
// opening links in the user's browser or mail program.
#include "host/plugins/channelnames.h"
#include "host/plugins/pluginregistrant.h"
#include "host/plugins/pluginsupport.h"

#include "engine/pluginregistrar.h"

#include <QGuiApplication>
#include <QScreen>
#include <QUrl>
#include <QVariantMap>
#include <QWindow>

namespace host {

// Each call reads the screen afresh, so a changed resolution or panel shows up in the next answer
// without any event being sent.
void registerScreenInfoPlugin(engine::PluginRegistrar *registrar) {
    serveChannel(
        registrar, QLatin1String(channels::kScreenInfo),
        [](engine::MethodCall call) -> QCoro::Task<QVariant> {
            if (call.method != QLatin1String("getPrimaryDisplay"))
                throw engine::MethodCallError::notImplemented(QLatin1String(channels::kScreenInfo),
                                                              call.method);
            // The primary screen may be null when no display is attached. The answer is then an
            // empty map rather than an error, so a caller has to cope with missing keys.
            QScreen *screen = QGuiApplication::primaryScreen();
            QVariantMap display;
            if (screen) {
                display.insert(QStringLiteral("width"), screen->size().width());
                display.insert(QStringLiteral("height"), screen->size().height());
                // The available area leaves out space reserved by panels and docks. On a 1920x1080
                // screen with a 40 pixel panel along the top, visibleHeight is 1040 and visibleY
                // is 40. Sizes are in Qt's device-independent pixels, which scaleFactor relates to
                // physical ones.
                display.insert(QStringLiteral("visibleWidth"), screen->availableSize().width());
                display.insert(QStringLiteral("visibleHeight"), screen->availableSize().height());
                display.insert(QStringLiteral("visibleX"), screen->availableGeometry().x());
                display.insert(QStringLiteral("visibleY"), screen->availableGeometry().y());
                display.insert(QStringLiteral("scaleFactor"), screen->devicePixelRatio());
            }
            co_return display;
        });
}

void registerBringWindowToFrontPlugin(engine::PluginRegistrar *registrar) {
    serveChannel(registrar, QLatin1String(channels::kBringWindowToFront),
                 [registrar](engine::MethodCall call) -> QCoro::Task<QVariant> {
                     if (call.method != QLatin1String("bringToFront"))
                         throw engine::MethodCallError::notImplemented(
                             QLatin1String(channels::kBringWindowToFront), call.method);
                     // The window is looked up on each call, not at registration. Without one the
                     // call still succeeds and does nothing.
                     if (QWindow *window = registrar->topLevelWindow()) {
                         // The three steps do different work: showNormal brings back a hidden or
                         // minimised window (and ends a maximised state), raise puts it above its
                         // siblings, and requestActivate asks the window system for keyboard
                         // focus.
                         window->showNormal();
                         window->raise();
                         window->requestActivate();
                     }
                     co_return QVariant();
                 });
}

void registerUrlLauncherPlugin(engine::PluginRegistrar *registrar) {
    serveChannel(registrar, QLatin1String(channels::kUrlLauncher),
                 [](engine::MethodCall call) -> QCoro::Task<QVariant> {
                     // Arguments that are no map, or lack "url", give an empty QUrl. That is not
                     // valid, so both methods then answer false instead of raising an error.
                     const QUrl url(call.arguments.toMap().value(QStringLiteral("url")).toString());
                     if (call.method == QLatin1String("canLaunch"))
                         co_return QVariant(isLaunchableUrl(url));
                     if (call.method == QLatin1String("launch"))
                         co_return QVariant(launchUrl(url));
                     throw engine::MethodCallError::notImplemented(
                         QLatin1String(channels::kUrlLauncher), call.method);
                 });
}

} // namespace host
