#pragma once

#include "platform/networkinfo.h"

#include <QLibrary>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace app {

// A failed system call, with the result code it answered.
class WindowsError : public std::runtime_error {
public:
    WindowsError(const std::string &what, std::int32_t code)
        : std::runtime_error(what), m_code(code) {}
    [[nodiscard]] std::int32_t code() const { return m_code; }

private:
    std::int32_t m_code;
};

// Management queries on ROOT\CIMV2; each opens and closes its own session. Failures throw
// WindowsError.
class WmiQuery {
public:
    static WmiQuery &instance();

    // The property's text value of every row, in row order.
    [[nodiscard]] QStringList queryWmiProperty(const QString &query, const QString &property) const;
    // "null" when the query has no row.
    [[nodiscard]] QString queryMachineUuid() const;
    [[nodiscard]] QString queryBoardManufacturer() const;
    [[nodiscard]] QList<std::uint32_t> queryProcessIdsByName(const QString &processName) const;
};

class OsInfoQuery {
public:
    // "null" when the query has no row.
    [[nodiscard]] QString queryOsVersion() const;
};
[[nodiscard]] OsInfoQuery &osInfoQuery();

// `text` as a WQL string literal, quotes and backslashes escaped.
[[nodiscard]] QString wqlStringLiteral(const QString &text);

// The process names of the company's security-software entries, "" for an entry without one.
[[nodiscard]] QStringList
securitySoftwareProcessNames(const std::vector<std::optional<QString>> &entryProcessNames);

// The maker's interface library, opened by full path from the resources folder beside the program
// and kept open for the process.
class LokaraLibrary {
public:
    // Throws std::runtime_error with the load error when the library cannot be opened.
    static LokaraLibrary &instance();
    explicit LokaraLibrary(const QString &path);

    // The interfaces as name_gateway_mac entries joined by "|", the default interface first.
    [[nodiscard]] QString interfacesGatewayMac();

private:
    QLibrary m_library;
    using ListFunction = const char *(*)();
    ListFunction m_list = nullptr;
};

// The first entry of the list whose MAC address is real (not empty, not all zeros or all ones).
[[nodiscard]] std::optional<QString> defaultInterfaceEntryOf(const QString &interfaceList);
// From the library, asked anew on every call.
[[nodiscard]] std::optional<QString> defaultInterfaceEntry();
[[nodiscard]] QString defaultInterfaceName();
[[nodiscard]] QString lookupDefaultGateway();

// Parts of the interface names that VPN software creates.
[[nodiscard]] const QStringList &otherVpnAdapterPatterns();

using ConnectivityKinds = QList<platform::ConnectivityKind>;
[[nodiscard]] bool isNoNetwork(const ConnectivityKinds &kinds);
[[nodiscard]] bool hasWifiConnectivity(const ConnectivityKinds &kinds);
[[nodiscard]] bool hasVpnConnectivity(const ConnectivityKinds &kinds);
[[nodiscard]] bool isWifiOrVpnConnectivity();
[[nodiscard]] QString connectivityText(const ConnectivityKinds &kinds);

// The SSID of the connected Wi-Fi network; none when not on Wi-Fi or when the facility fails.
[[nodiscard]] std::optional<QString> getWifiName();

// Case-sensitive substring test; false for an empty list.
[[nodiscard]] bool containsAnyOf(const QString &text, const QStringList &items);

} // namespace app
