#pragma once

#include "app/api/models/records.h"
#include "app/frame/appenums.h"
#include "app/frame/preferencestore.h"
#include "app/frame/reactive.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace app::locations {

// The five on/off network features of the settings pages.
enum class FeatureSwitch { autoIpv6, quic, routeSettings, secureDns, tcpSession };

struct FeatureSwitchInfo {
    const char *route;
    // Followed by "on" or "off" in the app log.
    const char *logText;
    BoolPreferenceKey key;
};

[[nodiscard]] const FeatureSwitchInfo &featureSwitchInfo(FeatureSwitch feature);

// Stores a choice the user made and waits for the file. A choice that cannot be written shows the
// toast "error", is named in the app log and is taken back from the store, so that no later save
// writes it: the store holds what the next start will show. Answers whether it is stored.
QCoro::Task<bool> saveUserChoice(QString key, std::optional<PreferenceValue> value);
// The same for a choice stored under several keys, in one write: all are stored, or none is.
QCoro::Task<bool> saveUserChoice(std::vector<PreferenceChange> changes);

// The switch's action. While connected the change is refused with the toast "pleaseStopConnect"
// and nothing changes; otherwise it is logged, `pageValue` (when given) takes the new value and
// the preference is saved in the background; a save that fails sets `pageValue` back to the
// stored value. The value applies at the next connect. Answers whether the change was made.
bool setFeatureSwitch(FeatureSwitch feature, bool on,
                      std::shared_ptr<Reactive<bool>> pageValue = nullptr);

// The kill switch's action. Turning it on while connected in any mode but location is refused with
// a notice; turning it off first gives back the addresses a trip released, whatever the state.
// Saved like a feature switch. Answers whether the change was made.
bool setKillSwitch(bool on, std::shared_ptr<Reactive<bool>> pageValue = nullptr);

// ---- The stored options, with their defaults ----

// "custom" exactly, else defaultDns.
[[nodiscard]] DnsType readDnsType();
// "custom" exactly, else random.
[[nodiscard]] PortType readPortType();
// The stored custom DNS servers, each element turned into its text; an empty list while absent or
// when the stored text is not a JSON array. Never throws.
[[nodiscard]] QStringList readCustomDnsList();
// The stored port, none while absent.
[[nodiscard]] std::optional<int> readHttpPort();
[[nodiscard]] std::optional<int> readSocksPort();
// The route page's text as typed ("" while absent).
[[nodiscard]] QString readRouteMatchDomains();
// The route text as the configuration uses it: split at each comma, each part trimmed, empty
// parts dropped.
[[nodiscard]] QStringList splitRouteMatchDomains(const QString &text);

// Every option the configuration generation reads, read afresh.
struct NetworkOptions {
    bool enableIpv6 = false;
    bool enableQuic = false;
    bool enableRoute = false;
    bool safeDns = false;
    bool enableSession = true;
    bool killSwitch = false;
    bool useProxy = false;
    DnsType dnsType = DnsType::defaultDns;
    QStringList customDnsList;
    PortType portType = PortType::random;
    std::optional<int> httpPort;
    std::optional<int> socksPort;
    QString routeMatchDomains;
    QString vpnMode;
};

[[nodiscard]] NetworkOptions readNetworkOptions();

// ---- Proxy mode ----

// The stored proxy-mode record; the empty record (every field absent) when nothing readable is
// stored. Never throws.
[[nodiscard]] ProxyModeRecord loadProxyModeConfig();

// A page's list text as a list: split at every comma, each part trimmed, empty parts dropped;
// order and duplicates stay.
[[nodiscard]] QList<QString> splitDomainText(const QString &text);

// The proxy-mode page's values: the record as last saved and the one being edited.
class ProxyModeState {
public:
    // Starts from the stored record.
    ProxyModeState();

    [[nodiscard]] const ProxyModeRecord &savedRecord() const { return m_savedRecord; }
    Reactive<ProxyModeRecord> currentRecord;
    Reactive<bool> enable;
    Reactive<bool> excludeSimpleHostnames;
    Reactive<bool> notBeSystemRoute;
    QString bypassText;
    QString matchText;

    // Whether the page has something to save.
    [[nodiscard]] bool hasUnsavedChanges() const {
        return !(currentRecord.value() == m_savedRecord);
    }

    // The current record made again from the page's fields; run after every edit.
    void rebuildProxyModeRecord();
    void reloadSavedProxyMode();

private:
    ProxyModeRecord m_savedRecord;
};

// The proxy-mode page's enable action: refused while connected ("pleaseStopConnect"); else logged,
// applied and saved without the tip. Answers whether it was applied.
bool toggleProxyMode(const std::shared_ptr<ProxyModeState> &state, bool on);

// Stores the current record and waits for the save, takes it as the saved one and tells the
// record's observers again; shows the tip "functionEnableTip" when asked; while connected asks for
// a reload of the connection. A save that failed shows "error" and leaves the record unsaved.
// Answers whether it was saved.
QCoro::Task<bool> saveProxyModeConfig(std::shared_ptr<ProxyModeState> state, bool showTip = true);

// ---- Route settings ----

class RouteSettingsState {
public:
    RouteSettingsState();

    Reactive<bool> enable;
    [[nodiscard]] const QString &savedMatchDomains() const { return m_savedMatchDomains; }
    Reactive<QString> currentMatchDomains;

private:
    friend QCoro::Task<bool> saveRouteMatchDomains(std::shared_ptr<RouteSettingsState> state,
                                                   std::optional<QString> text);
    QString m_savedMatchDomains;
};

// Stores the route page's text as typed (none removes the key) and waits for the save, takes it as
// saved and current, shows "functionEnableTip"; while connected asks for a reload. A save that
// failed shows "error" and leaves the text unsaved. Answers whether it was saved.
QCoro::Task<bool> saveRouteMatchDomains(std::shared_ptr<RouteSettingsState> state,
                                        std::optional<QString> text);

} // namespace app::locations
