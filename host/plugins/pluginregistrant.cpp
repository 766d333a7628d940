/*
 * Holds the fixed table of plug-ins and the helper that attaches their handlers to channels.
 * registerPlugins walks the table, asks the engine for a registrar under each name and passes it
 * to the paired function. pluginRegistrationOrder reads the same table, so the reported order
 * cannot drift from the real one. serveChannel is called in turn by registration functions to put
 * a method handler on a channel.
 */
#include "host/plugins/pluginregistrant.h"

#include "host/plugins/channelnames.h"

#include "engine/engine.h"
#include "engine/pluginregistrar.h"

namespace host {

namespace {

// The name is the key handed to registrarForPlugin, and the pointer refers to a plain function, so
// an entry carries no state of its own.
struct PluginEntry {
    const char *name;
    void (*registerWith)(engine::PluginRegistrar *);
};

// Order matters: both functions below follow it from top to bottom. A new plug-in takes part only
// once it has an entry here.
constexpr PluginEntry kPlugins[] = {
    {"AutoUpdaterPlugin", &registerAutoUpdaterPlugin},
    {"ConnectivityPlugin", &registerConnectivityPlugin},
    {"ContextMenuPlugin", &registerContextMenuPlugin},
    {"WebviewWindowPlugin", &registerWebviewWindowPlugin},
    {"DeviceRegionPlugin", &registerDeviceRegionPlugin},
    {"FileSelectorPlugin", &registerFileSelectorPlugin},
    {"HostedAuthPluginCApi", &registerHostedAuthPlugin},
    {"HostedCorePluginCApi", &registerHostedCorePlugin},
    {"DesktopNotificationsPlugin", &registerDesktopNotificationsPlugin},
    {"VelonetLibWindowsPluginCApi", &registerVelonetLibWindowsPlugin},
    {"PermissionsPlugin", &registerPermissionsPlugin},
    {"PluginTolvexPluginCApi", &registerPluginTolvexPlugin},
    {"KestrumUtilsPluginCApi", &registerKestrumUtilsPlugin},
    {"ScreenInfoPlugin", &registerScreenInfoPlugin},
    {"SharePlugin", &registerSharePlugin},
    {"SystemTrayPlugin", &registerSystemTrayPlugin},
    {"UrlLauncherPlugin", &registerUrlLauncherPlugin},
    {"WindowManagerPlugin", &registerWindowManagerPlugin},
    {"BringWindowToFrontPlugin", &registerBringWindowToFrontPlugin},
};

} // namespace

void registerPlugins(engine::Engine *engine) {
    for (const PluginEntry &plugin : kPlugins)
        plugin.registerWith(engine->registrarForPlugin(QLatin1String(plugin.name)));
}

QStringList pluginRegistrationOrder() {
    QStringList names;
    for (const PluginEntry &plugin : kPlugins)
        names << QLatin1String(plugin.name);
    return names;
}

void serveChannel(engine::PluginRegistrar *registrar, const QString &channel,
                  engine::MethodHandler handler) {
    // The captured handler lives in this closure, not in the coroutine frame, so the closure must
    // still exist whenever a suspended call uses a capture again.
    registrar->channel(channel).setMethodCallHandler(
        [channel, handler = std::move(handler)](engine::MethodCall call) -> QCoro::Task<QVariant> {
            // Leaving out the handler argument arrives here as an empty handler: the channel
            // exists, but its calls end in the not-implemented error.
            if (!handler)
                throw engine::MethodCallError::notImplemented(channel, call.method);
            co_return co_await handler(std::move(call));
        });
}

} // namespace host
