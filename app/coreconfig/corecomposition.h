#pragma once

#include "app/api/models/records.h"
#include "app/frame/appenums.h"
#include "app/frame/sessionvalues.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace app::coreconfig {

// The two local listeners of the core, in the order the document names them.
struct LocalPorts {
    int http = 6789;
    int socks = 7890;
    bool operator==(const LocalPorts &) const = default;
};

inline constexpr int defaultHttpPort = 6789;
inline constexpr int defaultSocksPort = 7890;
// The range a replacement port is drawn from, both ends included.
inline constexpr int randomPortFirst = 10000;
inline constexpr int randomPortLast = 39998;
// A replacement port is given up after this many busy candidates.
inline constexpr int randomPortAttempts = 1000;

// Assembles the document from the fetched entry-point configuration, the rule lines and the
// option preferences. Stateless.
class CoreConfigBuilder {
public:
    // The document's JSON text; keeps the record as lastCoreConfig. Raises the port error of
    // chooseLocalPorts, and then keeps nothing.
    QCoro::Task<QString> buildCoreConfig(RemoteCoreConfig entryConfig, QList<QString> rules,
                                         std::optional<DropOffPoint> location, QString tunnelIpv4,
                                         bool ipv6) const;

    // The ports of the previous document while reloading, else the preferred ones, each probed and,
    // unless the user chose them, replaced by a random free one when busy.
    [[nodiscard]] LocalPorts chooseLocalPorts() const;

    [[nodiscard]] QList<CoreProxy>
    buildProxyList(const std::optional<QList<RemoteProxy>> &received,
                   const std::optional<DropOffPoint> &location) const;
    [[nodiscard]] CoreDnsSection buildDnsSection(const RemoteCoreConfig &entryConfig,
                                                 bool ipv6) const;
    [[nodiscard]] std::optional<QList<QString>>
    chooseNameservers(const RemoteCoreConfig &entryConfig) const;
    [[nodiscard]] CoreTunSection buildTunSection(const RemoteCoreConfig &entryConfig) const;
    [[nodiscard]] CoreTracingSection buildTracingSection() const;
    // Generation never fills the system-proxy section.
    [[nodiscard]] std::optional<ProxyModeRecord> buildProxyModeSection() const;
};

// Turns the group rules into the core's rule lines for a connect type and drives the document's
// composition. One for the process (ruleListBuilder).
class RuleListBuilder {
public:
    // The remaining default rules, the company rules, then by connect type the user lines and the
    // GEO lines (strategy), the GEO lines (smart) or nothing, then the MATCH lines. The GEO and
    // MATCH entries are taken out of `rules.defaultRule`. Raises for a user rule of unknown type.
    [[nodiscard]] QList<QString> buildRuleList(ConnectType connectType, GroupRules &rules) const;

    // The rule lines, the tunnel switched off in proxy mode, then the document.
    QCoro::Task<QString> composeCoreConfig(ConnectType connectType,
                                           std::optional<DropOffPoint> location,
                                           RemoteCoreConfig entryConfig, GroupRules rules,
                                           QString tunnelIpv4, bool ipv6) const;

    [[nodiscard]] const CoreConfigBuilder &coreConfigBuilder() const { return m_coreConfigBuilder; }

private:
    CoreConfigBuilder m_coreConfigBuilder;
};

[[nodiscard]] RuleListBuilder &ruleListBuilder();

// "<core rule type>,<description>,smart,source=<accelerateZone>"; an absent value is written as
// null. Raises for a rule type that is none of the three stored labels.
[[nodiscard]] QString userRuleLine(const CustomRule &rule);

// chooseLocalPorts for a given connection state and previous document.
[[nodiscard]] LocalPorts chooseLocalPorts(ConnectionState state,
                                          const std::optional<CoreConfig> &last);

// Whether a listening TCP socket can be bound to 127.0.0.1 at the port; never raises.
[[nodiscard]] bool isPortFree(int port);

// One free port drawn at random from 10000..39998, never `excluded`. Raises
// ConfigGenerationError with `failureText` when no free candidate turned up in 1,000 draws.
[[nodiscard]] QList<int> pickRandomFreePorts(const QString &failureText,
                                             std::optional<int> excluded = std::nullopt);

// The last document that buildCoreConfig completed; none before the first.
[[nodiscard]] std::optional<CoreConfig> lastCoreConfig();

// The document's JSON text for the app log: every proxy's password written as "***".
[[nodiscard]] QString loggableConfigText(const QString &documentText);

// The compact JSON text of a record as the writers order it.
[[nodiscard]] QString compactJsonText(const nlohmann::ordered_json &json);

} // namespace app::coreconfig
