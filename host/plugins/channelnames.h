/*
 * Holds the channel names in one place, so that a plug-in serves calls and sends events under the
 * same string. The strings are the contract with the application: changing one here cuts that
 * channel off unless the application changes too. Plug-ins wrap them in QLatin1String, so they
 * must stay within Latin-1.
 */
#pragma once

// The channels the host's plug-ins serve.
namespace host::channels {
inline constexpr const char *kAutoUpdater = "auto_updater";
inline constexpr const char *kConnectivity = "connectivity";
inline constexpr const char *kContextMenu = "context_menu";
inline constexpr const char *kWebviewWindow = "webview_window";
inline constexpr const char *kDeviceRegion = "device_region";
inline constexpr const char *kFileSelector = "file_selector";
inline constexpr const char *kDesktopNotifications = "desktop_notifications";
// The value names another platform, yet the channel is served by CoreBridgePlugin in this host.
inline constexpr const char *kVelonetLib = "velonet_lib_android";
inline constexpr const char *kVanto = "Vanto";
inline constexpr const char *kPermissions = "permissions";
inline constexpr const char *kScreenInfo = "screen_info";
inline constexpr const char *kShare = "share";
inline constexpr const char *kSystemTray = "system_tray";
inline constexpr const char *kUrlLauncher = "url_launcher";
inline constexpr const char *kWindowManager = "window_manager";
inline constexpr const char *kBringWindowToFront = "bring_window_to_front";
} // namespace host::channels
