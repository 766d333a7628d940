/*
 * Reads the stored network preferences into typed values and carries out the page's changes to
 * them. A change first passes a check of the connection state where one applies, then goes to the
 * preference store through saveUserChoice or, for the kill switch, through a hook. The switches
 * show the new value at once and fall back to the stored one when the save fails. Proxy and route
 * settings saved while connected also raise the session's reload flag, but only once they are
 * stored. The saves are coroutines, so page state is handed to them in shared pointers and
 * outlives the page if need be.
 */
#include "app/locations/networkoptions.h"

#include "app/api/models/recordruntime.h"
#include "app/frame/appfiles.h"
#include "app/frame/applogger.h"
#include "app/frame/detachedtask.h"
#include "app/frame/framehooks.h"
#include "app/frame/sessionstate.h"
#include "app/locations/locationhooks.h"

#include <array>

namespace app::locations {

namespace {

using nlohmann::ordered_json;

// The rows stand in the order of the FeatureSwitch values, because featureSwitchInfo uses the
// value as an index; a new feature needs its row at the matching place.
const std::array<FeatureSwitchInfo, 5> &featureSwitches() {
    static const std::array<FeatureSwitchInfo, 5> switches{{
        {"/autoIpv6", "auto ipv6 turn ", preferencekey::enable_ipv6},
        {"/quic", "quic turn ", preferencekey::enable_quic},
        {"/routeSettings", "route settings turn ", preferencekey::enable_route},
        {"/secureDns", "safe dns turn ", preferencekey::keySafeDnsEnable},
        {"/tcp_udp", "tcp turn ", preferencekey::enable_session},
    }};
    return switches;
}

QString onOff(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// Only the state `connected` counts; any other state is treated as not connected.
bool isConnected() {
    return SessionState::instance().connectionState().value().state() == ConnectionState::connected;
}

void refuseWhileConnected() {
    showToast(translateKey(QStringLiteral("pleaseStopConnect")));
}

// What the next start shows is what the page shows again after a save that failed.
QCoro::Task<> showStoredUnlessSaved(QCoro::Task<bool> save, BoolPreferenceKey key,
                                    std::shared_ptr<Reactive<bool>> pageValue) {
    // The caller may have returned before the save ends, which is why this coroutine takes its
    // arguments by value.
    const bool saved = co_await std::move(save);
    if (!saved && pageValue)
        pageValue->set(readBoolPreference(key));
}

// A stored 0 is answered as 0 and a missing port as none, although the read yields 0 for both.
std::optional<int> readStoredPort(const char *key) {
    PreferenceStore &store = preferenceStore();
    const QString name = QString::fromLatin1(key);
    const int port = store.readIntPreference(name, 0);
    // Checked after the read, which forgets a port that is not an int.
    if (!store.contains(name))
        return std::nullopt;
    return port;
}

QString joined(const std::optional<QList<QString>> &list) {
    return list ? QStringList(*list).join(QLatin1Char(',')) : QString();
}

// Does nothing without a connection, so callers need not check the state themselves.
void requestReloadWhileConnected(const char *logLine) {
    if (!isConnected())
        return;
    writeInfoLog(QString::fromLatin1(logLine));
    SessionState::instance().rulesReloadNeeded() = true;
}

} // namespace

// at() throws for a value beyond the table instead of reading past it.
const FeatureSwitchInfo &featureSwitchInfo(FeatureSwitch feature) {
    return featureSwitches().at(static_cast<std::size_t>(feature));
}

// Not a coroutine itself: it wraps the single change in a list and hands on the task of the
// overload below.
QCoro::Task<bool> saveUserChoice(QString key, std::optional<PreferenceValue> value) {
    std::vector<PreferenceChange> changes;
    changes.push_back({std::move(key), std::move(value)});
    return saveUserChoice(std::move(changes));
}

QCoro::Task<bool> saveUserChoice(std::vector<PreferenceChange> changes) {
    QStringList keys;
    // The keys are copied beforehand, since the changes are moved into the store and could no
    // longer be named after a failure.
    for (const PreferenceChange &change : changes)
        keys << change.key;
    const bool saved = co_await preferenceStore().saveOrTakeBack(std::move(changes));
    if (saved)
        co_return true;
    // The store has logged why the file could not be written; these lines say what was lost.
    for (const QString &key : keys)
        writeInfoLog(
            QStringLiteral("preference \"%1\" not saved, the stored value stays").arg(key));
    showToast(translateKey(QStringLiteral("error")));
    co_return false;
}

// Answers whether the change was accepted, not whether it was stored: the save is detached and may
// still be under way on return. A refusal leaves pageValue as it was.
bool setFeatureSwitch(FeatureSwitch feature, bool on, std::shared_ptr<Reactive<bool>> pageValue) {
    if (isConnected()) {
        refuseWhileConnected();
        return false;
    }
    const FeatureSwitchInfo &info = featureSwitchInfo(feature);
    writeInfoLog(QString::fromLatin1(info.logText) + onOff(on));
    // Set before the save starts, so that a failure is the last to write: with a stored off, the
    // page goes to on at once and back to off when the save fails.
    if (pageValue)
        pageValue->set(on);
    const QString key = QString::fromLatin1(info.key.name);
    startDetached(showStoredUnlessSaved(saveUserChoice(key, on), info.key, std::move(pageValue)),
                  QStringLiteral("save ") + key);
    return true;
}

// Unlike the feature switches, this one may change while connected; only turning it on outside
// location mode is refused then. True means accepted, not stored.
bool setKillSwitch(bool on, std::shared_ptr<Reactive<bool>> pageValue) {
    SessionState &session = SessionState::instance();
    if (on && isConnected() && session.connectType().value() != ConnectType::location) {
        // The dialog is optional but the refusal is not: without the hook the call still answers
        // false.
        if (const auto &notice = frameHooks().showNoticeDialog) {
            NoticeDialogRequest request;
            request.content =
                translateKey(QStringLiteral("nonLocationModeCanNotTurnOnTheKillSwitch"));
            notice(request);
        }
        return false;
    }
    // Done before the save and whatever its outcome, so the addresses released by a trip come back
    // even if the preference cannot be written.
    if (!on) {
        if (const auto &reconnect = locationHooks().reconnectNetwork)
            reconnect();
    }
    writeInfoLog(QStringLiteral("kill switch turn ") + onOff(on));
    if (pageValue)
        pageValue->set(on);
    // The hook does the storing here instead of saveUserChoice, because it also has to tell the
    // native side.
    if (const auto &save = locationHooks().saveKillSwitch)
        startDetached(showStoredUnlessSaved(save(on), preferencekey::isKillSwitchChecked,
                                            std::move(pageValue)),
                      QStringLiteral("saveKillSwitch"));
    return true;
}

// Any text other than exactly "custom" counts as the default; readPortType treats its own key the
// same way, with random as the fallback.
DnsType readDnsType() {
    return readStringSetting(QString::fromLatin1(preferencekey::dns_type)) ==
                   QLatin1String("custom")
               ? DnsType::custom
               : DnsType::defaultDns;
}

PortType readPortType() {
    return readStringSetting(QString::fromLatin1(preferencekey::port_type)) ==
                   QLatin1String("custom")
               ? PortType::custom
               : PortType::random;
}

QStringList readCustomDnsList() {
    // The same text the configuration generation makes of each element, so the page lists what
    // the core will be given.
    QStringList servers;
    for (const ordered_json &server :
         readListPreference(QString::fromLatin1(preferencekey::custom_dns_list)))
        servers.append(jsonValueText(server));
    return servers;
}

std::optional<int> readHttpPort() {
    return readStoredPort(preferencekey::http_port);
}

std::optional<int> readSocksPort() {
    return readStoredPort(preferencekey::socks_port);
}

QString readRouteMatchDomains() {
    return readStringSetting(QString::fromLatin1(preferencekey::route_match_domains));
}

QStringList splitRouteMatchDomains(const QString &text) {
    // An empty part (a trailing comma, an empty text) would match nothing useful in the core's
    // fake-IP filter.
    return splitDomainText(text);
}

// No value depends on another: the custom servers and the ports are filled in even when dnsType or
// portType is not custom, so a user of the result has to look at the type first.
NetworkOptions readNetworkOptions() {
    NetworkOptions options;
    options.enableIpv6 = readBoolPreference(preferencekey::enable_ipv6);
    options.enableQuic = readBoolPreference(preferencekey::enable_quic);
    options.enableRoute = readBoolPreference(preferencekey::enable_route);
    options.safeDns = readBoolPreference(preferencekey::keySafeDnsEnable);
    options.enableSession = readBoolPreference(preferencekey::enable_session);
    options.killSwitch = readBoolPreference(preferencekey::isKillSwitchChecked);
    options.useProxy = readBoolPreference(preferencekey::isUseProxy);
    options.dnsType = readDnsType();
    options.customDnsList = readCustomDnsList();
    options.portType = readPortType();
    options.httpPort = readHttpPort();
    options.socksPort = readSocksPort();
    options.routeMatchDomains = readRouteMatchDomains();
    options.vpnMode = readStringSetting(QString::fromLatin1(preferencekey::vpnMode));
    return options;
}

ProxyModeRecord loadProxyModeConfig() {
    try {
        const QString text =
            readStringSetting(QString::fromLatin1(preferencekey::proxy_mode_config));
        if (text.isEmpty())
            return {};
        const ordered_json json = decodeJson(text);
        // Text that is valid JSON but no object, such as [] or 3, counts as no record.
        if (!json.is_object())
            return {};
        return proxyModeRecordFromJson(json);
    } catch (const std::exception &) {
        // An unreadable record is never an error: the page shows its defaults.
        return {};
    }
}

// Trims each part and drops the empty ones, keeping order and duplicates: " a.com, ,b.com," gives
// a.com and b.com, and an empty text gives an empty list.
QList<QString> splitDomainText(const QString &text) {
    QList<QString> parts;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed);
    }
    return parts;
}

// The stored record is read once, in the initializer, and every field is then filled from it.
// Fields absent from the record get their defaults here: simple host names are excluded, the other
// two switches are off.
ProxyModeState::ProxyModeState() : m_savedRecord(loadProxyModeConfig()) {
    currentRecord.editSilently([this](ProxyModeRecord &record) { record = m_savedRecord; });
    enable.editSilently([this](bool &value) { value = m_savedRecord.enable.value_or(false); });
    excludeSimpleHostnames.editSilently(
        [this](bool &value) { value = m_savedRecord.exclude_simple_hostnames.value_or(true); });
    notBeSystemRoute.editSilently(
        [this](bool &value) { value = m_savedRecord.not_be_system_route.value_or(false); });
    bypassText = joined(m_savedRecord.bypass_domains);
    matchText = joined(m_savedRecord.match_domains);
}

// Gathers the separately edited fields into currentRecord, which is what saveProxyModeConfig
// writes; an edit not followed by this call is not saved. Every field is set, so an absent list
// becomes an empty one.
void ProxyModeState::rebuildProxyModeRecord() {
    ProxyModeRecord record;
    record.enable = enable.value();
    record.exclude_simple_hostnames = excludeSimpleHostnames.value();
    record.not_be_system_route = notBeSystemRoute.value();
    record.bypass_domains = splitDomainText(bypassText);
    record.match_domains = splitDomainText(matchText);
    currentRecord = record;
}

void ProxyModeState::reloadSavedProxyMode() {
    m_savedRecord = loadProxyModeConfig();
}

// The save is started but not waited for. It holds its own copy of the shared pointer, so the
// state lives until the save is over.
bool toggleProxyMode(const std::shared_ptr<ProxyModeState> &state, bool on) {
    if (isConnected()) {
        refuseWhileConnected();
        return false;
    }
    writeInfoLog(QStringLiteral("proxy mode turn ") + onOff(on));
    state->enable = on;
    // Has to come before the save, which writes currentRecord and not the fields. It also takes in
    // the domain texts as they stand, so edits to them not saved so far are stored along with the
    // switch.
    state->rebuildProxyModeRecord();
    (void)saveProxyModeConfig(state, false);
    return true;
}

QCoro::Task<bool> saveProxyModeConfig(std::shared_ptr<ProxyModeState> state, bool showTip) {
    // The text is made before the first wait, so edits during the save do not change what is
    // written.
    const QString text = QString::fromStdString(toJson(state->currentRecord.value()).dump());
    // After a failure the page keeps its save button, so the user can try again.
    const bool saved =
        co_await saveUserChoice(QString::fromLatin1(preferencekey::proxy_mode_config), text);
    if (!saved)
        co_return false;
    // Read back before the refresh, so that whatever the refresh wakes finds the new saved record
    // to compare with.
    state->reloadSavedProxyMode();
    state->currentRecord.refresh();
    if (showTip)
        showToast(translateKey(QStringLiteral("functionEnableTip")));
    requestReloadWhileConnected("proxy mode config changed, need reload acceleration");
    co_return true;
}

// Both texts start from the same preference, so a new page begins with nothing changed.
RouteSettingsState::RouteSettingsState()
    : enable(readBoolPreference(preferencekey::enable_route)),
      currentMatchDomains(readRouteMatchDomains()), m_savedMatchDomains(readRouteMatchDomains()) {}

QCoro::Task<bool> saveRouteMatchDomains(std::shared_ptr<RouteSettingsState> state,
                                        std::optional<QString> text) {
    // No text passes on a change without a value, while an empty text is passed as a value of its
    // own; the page shows both as empty.
    std::optional<PreferenceValue> value;
    if (text)
        value = PreferenceValue(*text);
    const bool saved =
        co_await saveUserChoice(QString::fromLatin1(preferencekey::route_match_domains), value);
    if (!saved)
        co_return false;
    // Reached only after a successful save; until then the saved text keeps its old value and the
    // edit still counts as unsaved. The saved text is set first, so that a listener of the current
    // one finds the two equal.
    const QString stored = text.value_or(QString());
    state->m_savedMatchDomains = stored;
    state->currentMatchDomains = stored;
    state->currentMatchDomains.refresh();
    showToast(translateKey(QStringLiteral("functionEnableTip")));
    requestReloadWhileConnected("route settings match domains changed, need reload acceleration");
    co_return true;
}

} // namespace app::locations
