#pragma once

#include "app/api/models/records.h"
#include "app/frame/appenums.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace app::coreconfig {

// A failure of generateConfig with its message ("generateConfig error: ..."); decoding and
// decryption errors of the fetched documents propagate as their own exceptions.
class ConfigGenerationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The CoreConfig JSON text for one connection: the outbound address, the entry-point
// configuration and the group rules fetched for its country, then the document composed from the
// connect type, the location, the user's rules and the option preferences. Raises on failure and
// never answers nothing. While the connection state is 4 (reloading) the local ports of the
// previous document are kept.
QCoro::Task<QString> generateConfig(ConnectType connectType, std::optional<DropOffPoint> location);

// The outbound address of the last fetch made by generateConfig or by the rules reload.
[[nodiscard]] std::optional<QString> lastOutIp();
void setLastOutIp(std::optional<QString> address);

// What generation asks of the machine, replaceable as a whole so that a document can be
// reproduced anywhere. Each member starts with the real facility.
struct GenerationEnvironment {
    // isPortFree of corecomposition.h.
    std::function<bool(int port)> isPortFree;
    // The default gateway of the platform object ("" when there is none).
    std::function<QString()> defaultGatewayIp;
    // Whether the current links include a mobile one.
    std::function<bool()> isCellularNetwork;
    // hasIpv6Connectivity of the address services.
    std::function<QCoro::Task<bool>()> hasIpv6Connectivity;
    // The client's platform text: board maker, "_windows_", OS version, "/", display name, "_",
    // app version.
    std::function<QCoro::Task<QString>()> clientVersion;
    // The core's own log file: <data directory>/logs/vantoqor.log.
    std::function<QString()> coreLogPath;

    [[nodiscard]] static GenerationEnvironment system();
};

[[nodiscard]] GenerationEnvironment &generationEnvironment();

// The entry-point configuration for a country: none after a refused or failed request (its message
// shown as a toast) or when the reply decrypts to nothing. A cipher text that does not decrypt and
// a payload that is not a JSON object raise their own errors.
QCoro::Task<std::optional<RemoteCoreConfig>> fetchEntryConfig(QString countryCode);
// The group rules for a country, with the same outcomes.
QCoro::Task<std::optional<GroupRules>> fetchGroupRules(QString countryCode);

// The three services generation fetches through, each one process-wide object created on first
// use: the client's public address, and the entry-point configuration and the group rules of the
// address's country.
class PublicAddressService {
public:
    static PublicAddressService &instance();
    // fetchIpInfo of the address services.
    QCoro::Task<std::optional<OutboundIpInfo>> fetchIpInfo() const;
};

class EntryConfigService {
public:
    static EntryConfigService &instance();
    // fetchEntryConfig above.
    QCoro::Task<std::optional<RemoteCoreConfig>> fetchEntryConfig(QString countryCode) const;
};

class GroupRulesService {
public:
    static GroupRulesService &instance();
    // fetchGroupRules above.
    QCoro::Task<std::optional<GroupRules>> fetchGroupRules(QString countryCode) const;
};

// Creates the three services that do not exist yet; the home page's controller does it when it is
// created, before any connect.
void ensureGenerationServices();
[[nodiscard]] bool generationServicesExist();

// The tunnel adapter's IPv4 address with prefix length: "10.66.66.1/24" behind a 192.168 gateway,
// else "192.168.66.1/24" (always on a cellular network). Logs the choice.
[[nodiscard]] QString chooseTunnelIpv4();
[[nodiscard]] bool isCellularNetwork();

// The document for the fetched inputs, its composition logged (encrypted, passwords masked).
QCoro::Task<QString> handleConfig(ConnectType connectType, std::optional<DropOffPoint> location,
                                  RemoteCoreConfig entryConfig, GroupRules rules,
                                  QString tunnelIpv4, bool ipv6);

// The automatic-IPv6 and secure-DNS settings.
[[nodiscard]] bool readEnableIpv6();
[[nodiscard]] bool readSafeDnsEnabled();

// The platform text, built once and kept (built again while the kept text is empty).
QCoro::Task<QString> clientPlatformText();
[[nodiscard]] QString coreLogPath();

} // namespace app::coreconfig
