// The plug-ins whose channels are registered now and whose methods arrive with the features that
// use them: until then every call on their channels is answered "not implemented".
#include "host/plugins/channelnames.h"
#include "host/plugins/pluginregistrant.h"

#include "engine/pluginregistrar.h"

namespace host {

namespace {
void serve(engine::PluginRegistrar *registrar, const char *channel) {
    serveChannel(registrar, QLatin1String(channel));
}
} // namespace

void registerContextMenuPlugin(engine::PluginRegistrar *r) {
    serve(r, channels::kContextMenu);
}
void registerDeviceRegionPlugin(engine::PluginRegistrar *r) {
    serve(r, channels::kDeviceRegion);
}
void registerPermissionsPlugin(engine::PluginRegistrar *r) {
    serve(r, channels::kPermissions);
}
void registerSharePlugin(engine::PluginRegistrar *r) {
    serve(r, channels::kShare);
}

// The hosted-platform sign-in kit has no desktop SDK on this machine; its two plug-ins are
// registered under their names and serve nothing, as the application never calls them.
void registerHostedAuthPlugin(engine::PluginRegistrar *) {}
void registerHostedCorePlugin(engine::PluginRegistrar *) {}

// The maker's service-utility and network-utility plug-ins are used by the application through
// their libraries, not through channels.
void registerPluginTolvexPlugin(engine::PluginRegistrar *) {}
void registerKestrumUtilsPlugin(engine::PluginRegistrar *) {}

} // namespace host
