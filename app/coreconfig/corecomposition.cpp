/*
 * Composes the core's configuration document from the fetched settings, the account and the user's
 * preferences. RuleListBuilder orders the rule lines and sets the tun switch, then
 * CoreConfigBuilder fills in ports, proxies, DNS, tun and tracing and serialises the result. Two
 * process-wide values outlive a build: the last document, from which a reload takes its ports, and
 * the last JSON tree, which loggableConfigText() takes once to mask passwords. Port probes, the
 * log path and the client version come from generationEnvironment().
 */
#include "app/coreconfig/corecomposition.h"

#include "app/api/backendapi.h"
#include "app/coreconfig/configgeneration.h"
#include "app/frame/applogger.h"
#include "app/frame/framehooks.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/locations/customrules.h"
#include "app/locations/networkoptions.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

#include <stdexcept>

namespace app::coreconfig {

namespace {

using nlohmann::ordered_json;

// Overwritten by each build, so chooseLocalPorts() must read it before the new document is stored.
std::optional<CoreConfig> &lastDocument() {
    static std::optional<CoreConfig> document;
    return document;
}

// The tree of the text buildCoreConfig answered last, until the log takes it: reading the text
// back would cost more than composing it did.
struct ComposedTree {
    // Serves as the key: the tree is used only for a text equal to this one.
    QString text;
    ordered_json tree;
};

std::optional<ComposedTree> &lastComposedTree() {
    static std::optional<ComposedTree> composed;
    return composed;
}

QString setting(const char *key) {
    return readStringSetting(QString::fromLatin1(key));
}

bool startsWith(const QString &line, const char *prefix) {
    return line.startsWith(QLatin1String(prefix));
}

// A received port text as a number: white space and a sign allowed, decimal or "0x" hexadecimal.
std::optional<qint64> portNumber(const std::optional<QString> &text) {
    if (!text)
        return std::nullopt;
    return parseIntegerText(*text);
}

QString accountToken(const std::optional<AccountInfo> &account) {
    return account && account->token ? *account->token : QString();
}

QString accountRouterName(const std::optional<AccountInfo> &account) {
    return account && account->routerName ? *account->routerName : QString();
}

// A port the user chose is not swapped silently: custom mode throws the translated message.
// Otherwise a random port is picked, and the same message is thrown if none is found.
int replacementPort(bool custom, const char *failureKey, std::optional<int> excluded) {
    const QString failure = translateKey(QString::fromLatin1(failureKey));
    if (custom)
        throw ConfigGenerationError(failure.toStdString());
    return pickRandomFreePorts(failure, excluded).first();
}

} // namespace

// ---- Rules ----

QString userRuleLine(const CustomRule &rule) {
    const QString label = rule.ruleType.value_or(QString());
    const std::optional<RuleType> type = locations::ruleTypeFromText(label);
    if (!type)
        throw std::invalid_argument("no rule type is labelled \"" + label.toStdString() + '"');
    // A missing description or zone is written as the word null, so the line keeps its number of
    // fields. Description "example.com" and zone "A" give the core's type name followed by
    // ",example.com,smart,source=A".
    const QString null = QStringLiteral("null");
    return locations::coreRuleType(*type) + QLatin1Char(',') + rule.description.value_or(null) +
           QStringLiteral(",smart,source=") + rule.accelerateZone.value_or(null);
}

// Builds the list in a fixed order: plain default rules, company rules, then what the connect type
// adds, then the MATCH lines. With defaults GEOIP, DOMAIN and MATCH, one company rule C and one
// user rule U, strategy gives DOMAIN, C, U, GEOIP, MATCH; smart leaves out U; location and none
// leave out U and GEOIP.
QList<QString> RuleListBuilder::buildRuleList(ConnectType connectType, GroupRules &rules) const {
    QList<QString> defaultRules = rules.defaultRule.value_or(QList<QString>());
    QList<QString> geoLines;
    QList<QString> matchLines;
    QList<QString> remaining;
    // Sorts the lines by prefix and keeps the received order within each group. "GEO" covers GEOIP
    // as well as GEOSITE lines, and the test is case-sensitive.
    for (const QString &line : defaultRules) {
        if (startsWith(line, "GEO"))
            geoLines.append(line);
        else if (startsWith(line, "MATCH"))
            matchLines.append(line);
        else
            remaining.append(line);
    }
    // The caller's object is changed: its default rules lose their GEO and MATCH lines. An absent
    // list stays absent and does not become an empty one.
    if (rules.defaultRule)
        rules.defaultRule = remaining;

    QList<QString> userLines;
    const QList<CustomRule> userRules = rules.userRule.value_or(QList<CustomRule>());
    // The rules are converted before the connect type is looked at, so a rule with an unknown
    // label throws from userRuleLine() whatever the type.
    for (qsizetype i = 0; i < userRules.size(); ++i) {
        const CustomRule &rule = userRules.at(i);
        // A stored or synced rule the editor would have refused must not add fields or lines to
        // the core's rules; its text is not logged, as it may hold line breaks of its own.
        if (!locations::isRuleLineField(rule.description.value_or(QString())) ||
            !locations::isRuleLineField(rule.accelerateZone.value_or(QString()))) {
            writeInfoLog(
                QStringLiteral("user rule %1 skipped: it holds a rule separator").arg(i + 1));
            continue;
        }
        userLines.append(userRuleLine(rule));
    }

    QList<QString> lines = remaining;
    lines.append(rules.companyRule.value_or(QList<QString>()));
    switch (connectType) {
    case ConnectType::strategy:
        lines.append(userLines);
        lines.append(geoLines);
        break;
    case ConnectType::smart:
        lines.append(geoLines);
        break;
    case ConnectType::location:
    case ConnectType::none:
        break;
    }
    // Last for every connect type: MATCH catches whatever is left, so rules placed after it would
    // have no effect.
    lines.append(matchLines);
    return lines;
}

QCoro::Task<QString> RuleListBuilder::composeCoreConfig(ConnectType connectType,
                                                        std::optional<DropOffPoint> location,
                                                        RemoteCoreConfig entryConfig,
                                                        GroupRules rules, QString tunnelIpv4,
                                                        bool ipv6) const {
    // rules is this coroutine's own copy, so the lines buildRuleList() strips from it are not lost
    // to the caller.
    QList<QString> lines = buildRuleList(connectType, rules);
    const bool useProxy = readBoolPreference(preferencekey::isUseProxy);
    // Tun and the system proxy exclude each other: the preference for the proxy overrides the
    // received switch in both directions. An absent tun section stays absent.
    if (entryConfig.tun)
        entryConfig.tun->enable = !useProxy;
    co_return co_await m_coreConfigBuilder.buildCoreConfig(
        std::move(entryConfig), std::move(lines), std::move(location), std::move(tunnelIpv4), ipv6);
}

RuleListBuilder &ruleListBuilder() {
    static RuleListBuilder builder;
    return builder;
}

// ---- The document ----

QCoro::Task<QString> CoreConfigBuilder::buildCoreConfig(RemoteCoreConfig entryConfig,
                                                        QList<QString> rules,
                                                        std::optional<DropOffPoint> location,
                                                        QString tunnelIpv4, bool ipv6) const {
    // The only suspension point of the build. What follows runs in one go, so no other coroutine
    // on this thread can change the preferences or the last document halfway through.
    const QString clientVersion = co_await generationEnvironment().clientVersion();
    QList<CoreProxy> proxies = buildProxyList(entryConfig.proxies, location);
    CoreProfileSection profile;
    if (entryConfig.dns)
        profile.store_fake_ip = entryConfig.dns->storeFakeIp;
    // Has to come before lastDocument() is overwritten below, since a reload takes its ports from
    // the previous document.
    const LocalPorts ports = chooseLocalPorts();

    CoreConfig config;
    config.port = ports.http;
    config.socks_port = ports.socks;
    config.allow_lan = false;
    config.bind_address = QStringLiteral("*");
    config.log_level = entryConfig.logLevel;
    config.tunnel_ipv4_address = tunnelIpv4;
    // The switch records the user's setting, while ipv6 is the value the caller worked out. With
    // the setting on but no IPv6 connectivity, generateConfig() leads to true here and false
    // there.
    config.ipv6_switch = readEnableIpv6();
    config.ipv6 = ipv6;
    config.tunnel_ipv6_address = QStringLiteral("fd6e:a81b:704f:1211::1/64");
    config.inbound_send_buffer = 65536;
    config.inbound_recv_buffer = 65536;
    config.outbound_send_buffer = 65536;
    config.outbound_recv_buffer = 65536;
    config.rules = std::move(rules);
    config.client_version = clientVersion;
    config.profile = profile;
    config.proxies = std::move(proxies);
    config.dns = buildDnsSection(entryConfig, ipv6);
    config.tun = buildTunSection(entryConfig);
    config.proxy_mode = buildProxyModeSection();
    config.tracing = buildTracingSection();

    lastDocument() = config;
    ordered_json tree = toJson(config);
    // The text must be made before the tree is moved into the kept pair, as the move leaves the
    // local tree without its content.
    const QString text = compactJsonText(tree);
    lastComposedTree() = ComposedTree{text, std::move(tree)};
    co_return text;
}

LocalPorts CoreConfigBuilder::chooseLocalPorts() const {
    // Passes in the live connection state and the last document; the free function takes both as
    // parameters, so it can be run with any pair.
    return coreconfig::chooseLocalPorts(SessionState::instance().connectionState().value(),
                                        lastDocument());
}

LocalPorts chooseLocalPorts(ConnectionState state, const std::optional<CoreConfig> &last) {
    LocalPorts ports;
    // A reload takes over the earlier ports without probing them, because a port the running core
    // still holds would count as taken. A port missing from the last document keeps the default of
    // LocalPorts.
    if (state.state() == ConnectionState::reloading) {
        if (last && last->port)
            ports.http = int(*last->port);
        if (last && last->socks_port)
            ports.socks = int(*last->socks_port);
        return ports;
    }
    const bool custom = setting(preferencekey::port_type) == QLatin1String("custom");
    ports.http = readIntPreference(QString::fromLatin1(preferencekey::http_port), defaultHttpPort);
    ports.socks =
        readIntPreference(QString::fromLatin1(preferencekey::socks_port), defaultSocksPort);

    const auto &probe = generationEnvironment().isPortFree;
    // Both ports are probed before either is replaced, so the HTTP replacement knows whether SOCKS
    // keeps its own. If HTTP 7000 is taken and SOCKS 7001 is free, the new HTTP port cannot be
    // 7001. If both are taken, HTTP is picked freely and SOCKS then avoids that pick.
    const bool httpFree = probe(ports.http);
    const bool socksFree = probe(ports.socks);
    // A replacement never takes the port the other listener keeps or was given.
    if (!httpFree)
        ports.http = replacementPort(custom, "httpPortDisable",
                                     socksFree ? std::optional<int>(ports.socks) : std::nullopt);
    if (!socksFree)
        ports.socks = replacementPort(custom, "socksPortDisable", ports.http);
    return ports;
}

bool isPortFree(int port) {
    // Port 0 would bind an ephemeral port: the core and the system proxy need the real one.
    if (port < 1 || port > 65535)
        return false;
    QTcpServer server;
    const bool bound = server.listen(QHostAddress(QHostAddress::LocalHost), quint16(port));
    server.close();
    return bound;
}

// Answers a list with exactly one port or throws failureText once the attempts are used up;
// first() on the result is therefore valid.
QList<int> pickRandomFreePorts(const QString &failureText, std::optional<int> excluded) {
    QRandomGenerator *random = QRandomGenerator::global();
    const auto &probe = generationEnvironment().isPortFree;
    for (int attempt = 0; attempt < randomPortAttempts; ++attempt) {
        // bounded() excludes its upper limit, so the + 1 makes the last port reachable: a range of
        // 20000 to 20009 draws 0 to 9.
        const int candidate =
            randomPortFirst + int(random->bounded(randomPortLast - randomPortFirst + 1));
        // An empty excluded compares unequal to any number, so then nothing is ruled out. The
        // comparison comes first and spares a probe of the excluded port.
        if (candidate != excluded && probe(candidate))
            return {candidate};
    }
    throw ConfigGenerationError(failureText.toStdString());
}

// Copies each received proxy and adds the account's token. Entries marked as default also follow
// the user's preferences and chosen location. Without a received list the result is empty.
QList<CoreProxy>
CoreConfigBuilder::buildProxyList(const std::optional<QList<RemoteProxy>> &received,
                                  const std::optional<DropOffPoint> &location) const {
    QList<CoreProxy> proxies;
    if (!received)
        return proxies;
    const std::optional<AccountInfo> account = currentAccountInfo();
    const bool enableQuic = readBoolPreference(preferencekey::enable_quic);
    const bool enableSession = readBoolPreference(preferencekey::enable_session);
    for (const RemoteProxy &remote : *received) {
        CoreProxy proxy;
        proxy.name = remote.name;
        proxy.server = remote.server;
        proxy.skip_cert_verify = remote.skipCertVerify;
        proxy.sni = remote.sni;
        proxy.alpn = remote.alpn;
        proxy.source_name = remote.source;
        proxy.router_name = remote.routerId;
        proxy.backup_ports = remote.backup_ports;
        proxy.port = portNumber(remote.port);
        proxy.udp_port = portNumber(remote.udpPort);
        // Each proxy signs in with the account's session token, empty when there is no account or
        // token. This is why the log masks the password field.
        proxy.password = accountToken(account);

        // Three outcomes: on, off, or none when the smux section or its switch is missing. None is
        // carried over and not turned into false.
        const std::optional<bool> smuxEnable =
            remote.smux ? remote.smux->enable : std::optional<bool>();
        proxy.quic = remote.quic;
        proxy.smux = remote.quic ? std::optional<bool>(false) : smuxEnable;
        proxy.smux_concurrency = remote.smux ? remote.smux->concurrency : std::nullopt;
        proxy.smux_session_lifetime =
            remote.smux ? std::optional<qint64>(remote.smux->smuxSessionLifetime) : std::nullopt;
        proxy.enable_session = true;

        // Only default entries take the quic and session preferences, replacing the values set
        // above; the others keep what was received, with sessions on.
        if (remote.isDefault) {
            proxy.quic = enableQuic;
            // With quic on, smux is forced off; with quic off, the received smux switch applies
            // again, unset included.
            proxy.smux = enableQuic ? std::optional<bool>(false) : smuxEnable;
            proxy.enable_session = enableSession;
            // A chosen location decides source, router and outbound, and a missing outbound
            // becomes an empty text. Without a location, the account's router name fills in for an
            // empty router id.
            if (location) {
                proxy.source_name = location->QNodeCode;
                proxy.router_name = location->routerName;
                proxy.outbound = location->outBound.value_or(QString());
            } else if (remote.routerId == QString()) {
                proxy.router_name = accountRouterName(account);
            }
        }
        proxies.append(proxy);
    }
    return proxies;
}

// Received values are copied only if there is a DNS section; the listener, the IPv6 flag and the
// name servers are set either way.
CoreDnsSection CoreConfigBuilder::buildDnsSection(const RemoteCoreConfig &entryConfig,
                                                  bool ipv6) const {
    const std::optional<RemoteDnsSection> &remote = entryConfig.dns;
    CoreDnsSection dns;
    if (remote) {
        dns.enable = remote->enable;
        dns.enhanced_mode = remote->enhancedMode;
        dns.fake_ip_range = remote->fakeIpRange;
        dns.default_nameserver = remote->defaultNameserver;
    }
    dns.listen = QStringLiteral("[::]:53");
    dns.ipv6 = ipv6;
    // With routing by domain off, the filter and its mode stay unset, so the core gets neither
    // from here.
    if (readBoolPreference(preferencekey::enable_route)) {
        dns.fake_ip_filter_mode = QStringLiteral("include");
        dns.fake_ip_filter =
            locations::splitRouteMatchDomains(setting(preferencekey::route_match_domains));
    }
    dns.nameserver = chooseNameservers(entryConfig);
    return dns;
}

// The first source that applies wins: the user's own list, then the secure servers, then the
// received ones, and none without a DNS section.
std::optional<QList<QString>>
CoreConfigBuilder::chooseNameservers(const RemoteCoreConfig &entryConfig) const {
    if (setting(preferencekey::dns_type) == QLatin1String("custom")) {
        const ordered_json stored =
            readListPreference(QString::fromLatin1(preferencekey::custom_dns_list));
        // Custom mode with an empty list falls through to the choices below, so the core is not
        // given an empty server list.
        if (!stored.empty()) {
            QList<QString> servers;
            for (const ordered_json &server : stored)
                servers.append(jsonValueText(server));
            return servers;
        }
    }
    // Answers the secure list as received, without falling back to the ordinary servers.
    if (readSafeDnsEnabled())
        return entryConfig.securityDns;
    if (entryConfig.dns)
        return entryConfig.dns->nameserver;
    return std::nullopt;
}

CoreTunSection CoreConfigBuilder::buildTunSection(const RemoteCoreConfig &entryConfig) const {
    CoreTunSection tun;
    if (entryConfig.tun) {
        // By now the switch holds the user's choice, as composeCoreConfig() overwrote the received
        // value.
        tun.enable = entryConfig.tun->enable;
        tun.auto_route = entryConfig.tun->autoRoute;
    }
    // Port 53 on any IPv4 or IPv6 address, the same port the DNS section listens on.
    tun.dns_hijack = QList<QString>{QStringLiteral("0.0.0.0:53"), QStringLiteral("[::]:53")};
    tun.auto_detect_interface = false;
    return tun;
}

CoreTracingSection CoreConfigBuilder::buildTracingSection() const {
    CoreTracingSection tracing;
    tracing.log_path = generationEnvironment().coreLogPath();
    // The value is 30 * 1024 * 1024.
    tracing.max_file_size = 31457280;
    tracing.max_files = 0;
    return tracing;
}

std::optional<ProxyModeRecord> CoreConfigBuilder::buildProxyModeSection() const {
    return std::nullopt;
}

std::optional<CoreConfig> lastCoreConfig() {
    // Hands out a copy, so callers cannot alter the ports a later reload will reuse. None before
    // the first build.
    std::optional<CoreConfig> document = lastDocument();
    return document;
}

// Returns the document with its passwords masked. Only a local tree is changed, so the text sent
// to the core keeps the real token.
QString loggableConfigText(const QString &documentText) {
    ordered_json document;
    if (std::optional<ComposedTree> &composed = lastComposedTree();
        composed && composed->text == documentText) {
        // The kept tree is used up here: a second call with the same text, or a call with another
        // one, parses the text and throws if it is not valid JSON.
        document = std::move(composed->tree);
        composed.reset();
    } else {
        document = ordered_json::parse(documentText.toStdString());
    }
    if (auto proxies = document.find("proxies"); proxies != document.end() && proxies->is_array()) {
        // Assigning by key also adds the field where it was missing, so each proxy object shows
        // "***" whether or not it had a password.
        for (ordered_json &proxy : *proxies)
            if (proxy.is_object())
                proxy["password"] = "***";
    }
    return compactJsonText(document);
}

QString compactJsonText(const ordered_json &json) {
    // dump() without an indent writes a single line, and ordered_json keeps the fields in
    // insertion order, so equal trees give equal texts. It throws on a string that is not valid
    // UTF-8.
    return QString::fromStdString(json.dump());
}

} // namespace app::coreconfig
