/*
 * Produces the core's configuration text for a connection. generateConfig() looks up the public
 * address, uses its country to fetch the entry configuration and then the group rules, picks the
 * tunnel address and the IPv6 state, and passes the lot to handleConfig(), which has the rule list
 * builder compose the document and logs a masked copy. Questions about the machine go through
 * generationEnvironment(), whose members can be replaced. The last outbound address, the platform
 * text and the three fetching services are kept for the process.
 */
#include "app/coreconfig/configgeneration.h"

#include "app/api/backendapi.h"
#include "app/core/nativechannels.h"
#include "app/core/platformfacilities.h"
#include "app/coreconfig/corecomposition.h"
#include "app/diagnostics/ipinfo.h"
#include "app/frame/appcontext.h"
#include "app/frame/appfiles.h"
#include "app/frame/appidentity.h"
#include "app/frame/applogger.h"
#include "app/frame/dialogservice.h"
#include "app/frame/preferencestore.h"

namespace app::coreconfig {

namespace {

using nlohmann::ordered_json;

const char *const noOutboundAddress = "generateConfig error: 获取出口ip失败";
const char *const noEntryConfig = "generateConfig error: 获取上车点config失败";
const char *const noGroupRules = "generateConfig error: 获取规则失败";

// None until setLastOutIp() is first given an address.
std::optional<QString> &lastAddress() {
    static std::optional<QString> address;
    return address;
}

QString &keptPlatformText() {
    static QString text;
    return text;
}

// The decoded payload of a successful encrypted reply; none after a refusal (its message shown)
// or when it decrypts to nothing.
QCoro::Task<std::optional<ordered_json>> encryptedPayload(QCoro::Task<ApiResult> request) {
    const ApiResult result = co_await std::move(request);
    // A success whose data is missing or not an object is handled like a refusal. A reply that
    // decrypts to nothing is passed on as none without a toast.
    if (result.isSuccess() && result.data && result.data->is_object())
        co_return decryptCipherReply(*result.data);
    DialogHelper::showToast(result.message);
    co_return std::nullopt;
}

bool isDevelopmentBuild() {
    return AppContext::instance().isDebugBuild();
}

} // namespace

GenerationEnvironment GenerationEnvironment::system() {
    GenerationEnvironment environment;
    // The namespace is needed: inside this member function the bare name would mean the struct's
    // own isPortFree member.
    environment.isPortFree = &coreconfig::isPortFree;
    environment.defaultGatewayIp = [] { return corePlatform().defaultGatewayIp(); };
    // The facilities are looked up on each call, so a set replaced later is used without
    // rebuilding the environment.
    environment.isCellularNetwork = [] {
        return platformFacilities().networkInformation->connectivity().contains(
            platform::ConnectivityKind::mobile);
    };
    environment.hasIpv6Connectivity = [] { return diagnostics::hasIpv6Connectivity(); };
    environment.clientVersion = &clientPlatformText;
    environment.coreLogPath = [] {
        const QString separator = pathSeparator();
        return dataDirectoryPath() + separator + QStringLiteral("logs") + separator +
               QStringLiteral("vantoqor.log");
    };
    return environment;
}

// The reference is to the one shared object: assigning a member through it changes what later
// generations and port probes see.
GenerationEnvironment &generationEnvironment() {
    static GenerationEnvironment environment = GenerationEnvironment::system();
    return environment;
}

std::optional<QString> lastOutIp() {
    std::optional<QString> address = lastAddress();
    return address;
}

void setLastOutIp(std::optional<QString> address) {
    lastAddress() = std::move(address);
}

bool readEnableIpv6() {
    return readBoolPreference(preferencekey::enable_ipv6);
}

bool readSafeDnsEnabled() {
    return readBoolPreference(preferencekey::keySafeDnsEnable);
}

// With maker "Board", OS version "10", display name "App" and version "1.2" the text is
// "Board_windows_10/App_1.2". Calls that overlap while the parts are awaited each build it, and
// the last assignment is the one kept.
QCoro::Task<QString> clientPlatformText() {
    if (keptPlatformText().isEmpty()) {
        const QString maker = co_await cachedDeviceName();
        const QString osVersion = co_await getSystemVersion();
        const QString version = co_await appVersion();
        keptPlatformText() = maker + QStringLiteral("_windows_") + osVersion + QLatin1Char('/') +
                             AppContext::instance().config().displayName + QLatin1Char('_') +
                             version;
    }
    QString text = keptPlatformText();
    co_return text;
}

QString coreLogPath() {
    return generationEnvironment().coreLogPath();
}

// The request must be named app::fetchEntryConfig, since the bare name would find this function
// itself. A refusal and an empty decryption both come back as none, so the caller cannot tell them
// apart.
QCoro::Task<std::optional<RemoteCoreConfig>> fetchEntryConfig(QString countryCode) {
    const std::optional<ordered_json> payload =
        co_await encryptedPayload(app::fetchEntryConfig(countryCode));
    if (!payload)
        co_return std::nullopt;
    // The decrypted payload is logged only in a debug build, as it appears here unmasked.
    if (isDevelopmentBuild())
        printDebugLog(QStringLiteral("解密的上车点config-----") + compactJsonText(*payload));
    co_return remoteCoreConfigFromJson(*payload);
}

QCoro::Task<std::optional<GroupRules>> fetchGroupRules(QString countryCode) {
    const std::optional<ordered_json> payload =
        co_await encryptedPayload(app::fetchGroupRules(countryCode));
    if (!payload)
        co_return std::nullopt;
    GroupRules rules = groupRulesFromJson(*payload);
    if (isDevelopmentBuild()) {
        // Logs the rules as decoded and written back, not the raw payload, so the log shows what
        // GroupRules holds.
        printDebugLog(QStringLiteral("解密的rule-----") + compactJsonText(toJson(rules)));
        printDebugLog(QStringLiteral("最新的rule的version-----") +
                      (rules.version ? QString::number(*rules.version) : QStringLiteral("null")));
    }
    co_return rules;
}

namespace {

// Each service type gets its own static pointer. Keeping it apart from creation lets
// generationServicesExist() look without creating anything.
template <typename Service> Service *&serviceSlot() {
    static Service *service = nullptr;
    return service;
}

// Made on first use and kept for the rest of the process.
template <typename Service> Service &processWideService() {
    // The reference to the pointer matters: assigning through it fills the slot, where a copy
    // would make a new object on each call.
    Service *&service = serviceSlot<Service>();
    if (!service)
        service = new Service;
    return *service;
}

} // namespace

PublicAddressService &PublicAddressService::instance() {
    return processWideService<PublicAddressService>();
}

QCoro::Task<std::optional<OutboundIpInfo>> PublicAddressService::fetchIpInfo() const {
    co_return co_await diagnostics::fetchIpInfo();
}

EntryConfigService &EntryConfigService::instance() {
    return processWideService<EntryConfigService>();
}

QCoro::Task<std::optional<RemoteCoreConfig>>
EntryConfigService::fetchEntryConfig(QString countryCode) const {
    // Qualified because the bare name would find this member function and not the free function it
    // wraps.
    co_return co_await coreconfig::fetchEntryConfig(std::move(countryCode));
}

GroupRulesService &GroupRulesService::instance() {
    return processWideService<GroupRulesService>();
}

QCoro::Task<std::optional<GroupRules>>
GroupRulesService::fetchGroupRules(QString countryCode) const {
    co_return co_await coreconfig::fetchGroupRules(std::move(countryCode));
}

void ensureGenerationServices() {
    (void)PublicAddressService::instance();
    (void)EntryConfigService::instance();
    (void)GroupRulesService::instance();
}

bool generationServicesExist() {
    // True only once all three have been made; reading a slot leaves it as it is.
    return serviceSlot<PublicAddressService>() && serviceSlot<EntryConfigService>() &&
           serviceSlot<GroupRulesService>();
}

bool isCellularNetwork() {
    return generationEnvironment().isCellularNetwork();
}

QString chooseTunnelIpv4() {
    const QString home = QStringLiteral("192.168.66.1/24");
    const QString aside = QStringLiteral("10.66.66.1/24");
    if (isCellularNetwork()) {
        writeInfoLog(QStringLiteral("current network is cellular, using ") + home +
                     QStringLiteral(" for tunnelIpv4Address"));
        return home;
    }
    const QString gateway = generationEnvironment().defaultGatewayIp();
    const QString chosen = gateway.startsWith(QLatin1String("192.168")) ? aside : home;
    writeInfoLog(QStringLiteral("current gatewayIp is ") + gateway + QStringLiteral(", using ") +
                 chosen + QStringLiteral(" for tunnelIpv4Address"));
    return chosen;
}

// The caller gets the full text; only the logged copy is masked. Logging right after composing
// lets loggableConfigText() use the tree the builder has just kept and so avoid parsing the text.
QCoro::Task<QString> handleConfig(ConnectType connectType, std::optional<DropOffPoint> location,
                                  RemoteCoreConfig entryConfig, GroupRules rules,
                                  QString tunnelIpv4, bool ipv6) {
    writeInfoLog(QStringLiteral("handleConfig--start"));
    const QString text = co_await ruleListBuilder().composeCoreConfig(
        connectType, std::move(location), std::move(entryConfig), std::move(rules),
        std::move(tunnelIpv4), ipv6);
    // The log keeps the document without the account's session token.
    writeInfoLog(QStringLiteral("config--") + loggableConfigText(text), true);
    writeInfoLog(QStringLiteral("handleConfig--finish"));
    co_return text;
}

// The steps run one after another because both downloads need the country found by the first. Each
// missing result throws at once, so a failed entry configuration means the rules are not
// requested.
QCoro::Task<QString> generateConfig(ConnectType connectType, std::optional<DropOffPoint> location) {
    const std::optional<OutboundIpInfo> address =
        co_await PublicAddressService::instance().fetchIpInfo();
    if (!address)
        throw ConfigGenerationError(noOutboundAddress);
    // Stored before the downloads, so lastOutIp() is up to date even when one of them fails.
    setLastOutIp(address->outIp);
    // A missing country does not stop generation; both requests are then made with an empty text.
    const QString country = address->countryCode.value_or(QString());

    std::optional<RemoteCoreConfig> entryConfig =
        co_await EntryConfigService::instance().fetchEntryConfig(country);
    if (!entryConfig)
        throw ConfigGenerationError(noEntryConfig);
    std::optional<GroupRules> rules =
        co_await GroupRulesService::instance().fetchGroupRules(country);
    if (!rules)
        throw ConfigGenerationError(noGroupRules);

    const QString tunnelIpv4 = chooseTunnelIpv4();
    bool ipv6 = false;
    // Connectivity is tested only when the user has IPv6 switched on, so ipv6 is true only if both
    // the setting and the test say so.
    if (readEnableIpv6())
        ipv6 = co_await generationEnvironment().hasIpv6Connectivity();

    // Both optionals were checked above, so moving out their contents is valid here; neither is
    // read afterwards.
    co_return co_await handleConfig(connectType, std::move(location), std::move(*entryConfig),
                                    std::move(*rules), tunnelIpv4, ipv6);
}

} // namespace app::coreconfig
