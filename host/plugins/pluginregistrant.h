#pragma once

#include "engine/methodchannel.h"

#include <QString>
#include <QStringList>

namespace engine {
class Engine;
class PluginRegistrar;
} // namespace engine

namespace host {

// Registers the host's plug-ins with the engine, in their fixed order.
void registerPlugins(engine::Engine *engine);

// The registration names, in registration order.
QStringList pluginRegistrationOrder();

// Each plug-in's registration entry.
void registerAutoUpdaterPlugin(engine::PluginRegistrar *registrar);
void registerConnectivityPlugin(engine::PluginRegistrar *registrar);
void registerContextMenuPlugin(engine::PluginRegistrar *registrar);
void registerWebviewWindowPlugin(engine::PluginRegistrar *registrar);
void registerDeviceRegionPlugin(engine::PluginRegistrar *registrar);
void registerFileSelectorPlugin(engine::PluginRegistrar *registrar);
void registerHostedAuthPlugin(engine::PluginRegistrar *registrar);
void registerHostedCorePlugin(engine::PluginRegistrar *registrar);
void registerDesktopNotificationsPlugin(engine::PluginRegistrar *registrar);
void registerVelonetLibWindowsPlugin(engine::PluginRegistrar *registrar);
void registerPermissionsPlugin(engine::PluginRegistrar *registrar);
void registerPluginTolvexPlugin(engine::PluginRegistrar *registrar);
void registerKestrumUtilsPlugin(engine::PluginRegistrar *registrar);
void registerScreenInfoPlugin(engine::PluginRegistrar *registrar);
void registerSharePlugin(engine::PluginRegistrar *registrar);
void registerSystemTrayPlugin(engine::PluginRegistrar *registrar);
void registerUrlLauncherPlugin(engine::PluginRegistrar *registrar);
void registerWindowManagerPlugin(engine::PluginRegistrar *registrar);
void registerBringWindowToFrontPlugin(engine::PluginRegistrar *registrar);

// Serves `channel` for a plug-in: `handler` answers the methods it knows and hands the others to
// the not-implemented answer.
void serveChannel(engine::PluginRegistrar *registrar, const QString &channel,
                  engine::MethodHandler handler = {});

} // namespace host
