#include "host/plugins/channelnames.h"
#include "host/plugins/pluginregistrant.h"

#include "engine/pluginregistrar.h"

#include <QVariantMap>

namespace host {

// Web-view sub-windows run their title bar in a process of their own, started with the arguments
// "web_view_title_bar" and the window id. This machine opens no web-view sub-windows of its own,
// so a title-bar process has no window to draw for; it records the request and stays idle.
void registerWebviewWindowPlugin(engine::PluginRegistrar *registrar) {
    serveChannel(registrar, QLatin1String(channels::kWebviewWindow),
                 [](engine::MethodCall call) -> QCoro::Task<QVariant> {
                     if (call.method == QLatin1String("runTitleBar")) {
                         const QVariantMap args = call.arguments.toMap();
                         qInfo("webview title bar for window %lld (%lld)",
                               args.value(QStringLiteral("windowId")).toLongLong(),
                               args.value(QStringLiteral("arg")).toLongLong());
                         co_return QVariant(true);
                     }
                     throw engine::MethodCallError::notImplemented(
                         QLatin1String(channels::kWebviewWindow), call.method);
                 });
}

} // namespace host
