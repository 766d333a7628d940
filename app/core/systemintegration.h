#pragma once

#include "platform/registry.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace app {

// Where the per-user proxy settings live.
inline const QString internetSettingsPath =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

// Registry writes are silent on failure: the caller goes on with the registry unchanged.
void writeProxyEnable(platform::RegKey root, const QString &path, quint32 value);
void writeProxyServer(platform::RegKey root, const QString &path, const QString &server);

// ProxyEnable 1 (0 for an empty text) and ProxyServer, under the current user.
void enableSystemProxy(const QString &server);
// Points the system proxy at the core's local HTTP port.
QCoro::Task<> setLocalSystemProxy(QString port);
// ProxyEnable 0 under the current user; ProxyServer keeps its text.
void disableProxyOnStop();
void disableSystemProxy(platform::RegKey root, const QString &path);

// The adapter script that the service runs to give the tunnel adapter its addresses. Throws
// std::invalid_argument for an address that is not an address of its family: the service runs the
// script with its privileges, so no other text may reach it.
[[nodiscard]] QString setIpScriptText(const QString &tunnelIpv4, const QString &tunnelIpv6,
                                      const QString &adapterName, int metric);
// Writes the script, replacing an earlier one. False, after logging why, when it could not be
// written: the earlier script then stays as it was. Throws std::invalid_argument.
[[nodiscard]] bool writeSetIpScript(const QString &tunnelIpv4, const QString &tunnelIpv6,
                                    const QString &adapterName, const QString &scriptPath,
                                    int metric);

// The preference enable_route; false while absent.
[[nodiscard]] bool readEnableRoute();

// Starts a program hidden, without waiting for it and without looking at the result.
void runHiddenCommand(const QString &program, const QString &parameters);

// The kill switch's address commands. They run hidden and one after another: each starts once the
// one before it has ended.
namespace WindowsNetworkUtils {
// Every adapter gives up its DHCP address, which cuts the machine off the network.
void disconnect();
void reconnect();
} // namespace WindowsNetworkUtils

} // namespace app
