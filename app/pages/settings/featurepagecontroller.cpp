/*
 * Drives the shared feature page for seven network options from one table of texts and icons plus
 * one on/off value per option. The base class serves the table entry and turns changes of the
 * watched value into signals; a subclass owns that value and hands changes to the matching action
 * in locations. The values and editor states are held by shared_ptr, so an action can keep them
 * beyond the page's life. The two editor pages also compare edited with saved content to decide
 * whether the save button shows.
 */
#include "app/pages/settings/featurepagecontroller.h"

#include "app/frame/detachedtask.h"
#include "app/frame/preferencestore.h"

#include <array>

namespace app::settingspages {

namespace {

using locations::FeatureSwitch;

// The entries must stand in the order of FeatureKind, because featureDefinition uses the enum
// value as index: quic is 3 and finds the fourth entry, "/quic". The table is built on the first
// call and lives until the program ends, so the reference each page keeps stays valid.
const std::array<FeatureDefinition, 7> &definitions() {
    static const std::array<FeatureDefinition, 7> table{{
        {FeatureKind::autoIpv6,
         "/autoIpv6",
         "auto ipv6",
         "ipv6Enable",
         "ipv6_connection_icon",
         "autoIPv6",
         "",
         {QStringLiteral("autoIPv6Info")}},
        {FeatureKind::killSwitch,
         "/killSwitch",
         "kill switch",
         "killSwitch",
         "kill_switch_icon",
         "settingKillSwitch",
         "",
         {QStringLiteral("settingKillSwitchInfo"), QStringLiteral("killSwitchTips")}},
        {FeatureKind::proxyMode,
         "/proxyMode",
         "proxy mode",
         "proxyModeEnable",
         "proxy_mode_icon",
         "",
         "proxyModeEnable",
         {QStringLiteral("proxyModeInfo")}},
        {FeatureKind::quic,
         "/quic",
         "quic page",
         "Quic",
         "weak_network_optimization_icon",
         "weakNetworkOptimization",
         "",
         {QStringLiteral("weakNetworkOptimizationInfo")}},
        {FeatureKind::routeSettings,
         "/routeSettings",
         "route settings",
         "routeSettings",
         "route_setting_icon",
         "",
         "routeSettings",
         {QStringLiteral("routeSettingsInfo")}},
        {FeatureKind::secureDns,
         "/secureDns",
         "secure dns",
         "safeDns",
         "secure_dns_icon",
         "secureYourDns",
         "",
         {QStringLiteral("secureDnsInfo")}},
        {FeatureKind::tcpSession,
         "/tcp_udp",
         "tcp udp",
         "TCP&UDP",
         "metting_optimization_icon",
         "mettingOptimization",
         "",
         {QStringLiteral("mettingOptimizationInfo")}},
    }};
    return table;
}

bool readSwitch(FeatureSwitch feature) {
    return readBoolPreference(locations::featureSwitchInfo(feature).key);
}

} // namespace

const FeatureDefinition &featureDefinition(FeatureKind kind) {
    // at() throws std::out_of_range for a value past the last entry, here anything above 6.
    return definitions().at(static_cast<std::size_t>(kind));
}

// ---- The page ----

FeaturePageController::FeaturePageController(FeatureKind kind, QObject *parent)
    : BasePageController(parent), m_definition(featureDefinition(kind)) {}

void FeaturePageController::onInit() {
    // Set before the base onInit, so that step already finds the option's name.
    setName(QString::fromLatin1(m_definition.name));
    BasePageController::onInit();
}

QString FeaturePageController::titleKey() const {
    return QString::fromLatin1(m_definition.title);
}

QString FeaturePageController::iconAsset() const {
    // For quic this gives assets/svg/weak_network_optimization_icon.svg.
    return QStringLiteral("assets/svg/") + QLatin1String(m_definition.icon) +
           QStringLiteral(".svg");
}

QString FeaturePageController::headlineKey() const {
    return QString::fromLatin1(m_definition.headline);
}

QString FeaturePageController::contentHeadingKey() const {
    return QString::fromLatin1(m_definition.contentHeading);
}

QString FeaturePageController::editor() const {
    switch (m_definition.kind) {
    case FeatureKind::proxyMode:
        return QStringLiteral("proxyMode");
    case FeatureKind::routeSettings:
        return QStringLiteral("routeSettings");
    // The other five kinds have no editor, and the empty name makes the page show the explanation.
    default:
        return {};
    }
}

// QML's single entry for on and off; the subclass decides how the change is made, and its answer
// is passed back unchanged.
bool FeaturePageController::setFeatureEnabled(bool on) {
    return applyFeatureEnabled(on);
}

void FeaturePageController::watchEnabledValue(Reactive<bool> &value) {
    // A plain pointer without ownership, so the value must live as long as the page. Subclasses
    // call this from their constructor body, when their own member exists; until then the pointer
    // is null and isFeatureEnabled answers false.
    m_enabled = &value;
    value.listen(this, [this](const bool &) {
        Q_EMIT featureEnabledChanged();
        // The save button and confirmation line depend on the on/off state too, so their signal
        // goes out with it.
        Q_EMIT statusChanged();
    });
}

// ---- The five switches ----

FeatureSwitchController::FeatureSwitchController(FeatureKind kind, FeatureSwitch feature,
                                                 QObject *parent)
    : FeaturePageController(kind, parent), m_feature(feature),
      m_enabled(std::make_shared<Reactive<bool>>(readSwitch(feature))) {
    watchEnabledValue(*m_enabled);
}

bool FeatureSwitchController::applyFeatureEnabled(bool on) {
    // The shared pointer goes along so that a save still running after the page has closed has a
    // live value to set back.
    return locations::setFeatureSwitch(m_feature, on, m_enabled);
}

AutoIpv6Controller::AutoIpv6Controller(QObject *parent)
    : FeatureSwitchController(FeatureKind::autoIpv6, FeatureSwitch::autoIpv6, parent) {}

QuicController::QuicController(QObject *parent)
    : FeatureSwitchController(FeatureKind::quic, FeatureSwitch::quic, parent) {}

SecureDnsController::SecureDnsController(QObject *parent)
    : FeatureSwitchController(FeatureKind::secureDns, FeatureSwitch::secureDns, parent) {}

TcpSessionController::TcpSessionController(QObject *parent)
    : FeatureSwitchController(FeatureKind::tcpSession, FeatureSwitch::tcpSession, parent) {}

// ---- The kill switch ----

KillSwitchController::KillSwitchController(QObject *parent)
    : FeaturePageController(FeatureKind::killSwitch, parent),
      m_enabled(std::make_shared<Reactive<bool>>(
          readBoolPreference(preferencekey::isKillSwitchChecked))) {
    watchEnabledValue(*m_enabled);
}

bool KillSwitchController::applyFeatureEnabled(bool on) {
    // The kill switch has its own action instead of a FeatureSwitch, but shares its value with it
    // in the same way.
    return locations::setKillSwitch(on, m_enabled);
}

// ---- Route settings ----

RouteSettingsController::RouteSettingsController(QObject *parent)
    : FeaturePageController(FeatureKind::routeSettings, parent),
      m_state(std::make_shared<locations::RouteSettingsState>()) {
    // The on/off value is part of the route state, so the page watches that field instead of
    // keeping a separate copy.
    watchEnabledValue(m_state->enable);
    m_state->currentMatchDomains.listen(this, [this](const QString &) {
        Q_EMIT editorChanged();
        Q_EMIT statusChanged();
    });
    // The editor goes with the switch and comes back with the saved text: an unsaved edit goes
    // with it, so the save button never stores a text the editor does not show.
    m_state->enable.listen(this, [this](const bool &on) {
        // With "a" saved and "ab" typed, switching off brings back "a"; the listener above then
        // tells the editor, and the save button's condition is false again.
        if (!on)
            m_state->currentMatchDomains = m_state->savedMatchDomains();
    });
}

void RouteSettingsController::setMatchText(const QString &text) {
    m_state->currentMatchDomains = text;
}

bool RouteSettingsController::showsSaveButton() const {
    // An exact comparison: one added blank shows the button, and typing the saved text again hides
    // it.
    return m_state->currentMatchDomains.value() != m_state->savedMatchDomains();
}

void RouteSettingsController::saveEditor() {
    // The save gets the shared state itself, so it can finish after the page has closed.
    startDetached(locations::saveRouteMatchDomains(m_state, m_state->currentMatchDomains.value()),
                  QStringLiteral("saveRouteMatchDomains"));
}

bool RouteSettingsController::applyFeatureEnabled(bool on) {
    // This shared_ptr points at the enable field but shares ownership of the whole state, so the
    // field cannot be destroyed while the action holds it.
    return locations::setFeatureSwitch(FeatureSwitch::routeSettings, on,
                                       std::shared_ptr<Reactive<bool>>(m_state, &m_state->enable));
}

// ---- Proxy mode ----

ProxyModeController::ProxyModeController(QObject *parent)
    : FeaturePageController(FeatureKind::proxyMode, parent),
      m_state(std::make_shared<locations::ProxyModeState>()) {
    watchEnabledValue(m_state->enable);
    // Catches record changes made by the actions as well as those from the setters below.
    m_state->currentRecord.listen(this, [this](const ProxyModeRecord &) {
        Q_EMIT editorChanged();
        Q_EMIT statusChanged();
    });
}

// Like the three setters after it, this writes its field first and then calls edited; in the other
// order the record would be rebuilt from the old value.
void ProxyModeController::setMatchText(const QString &text) {
    m_state->matchText = text;
    edited();
}

void ProxyModeController::setBypassText(const QString &text) {
    m_state->bypassText = text;
    edited();
}

void ProxyModeController::setExcludeSimpleHostnames(bool on) {
    m_state->excludeSimpleHostnames = on;
    edited();
}

void ProxyModeController::setNotBeSystemRoute(bool on) {
    m_state->notBeSystemRoute = on;
    edited();
}

void ProxyModeController::edited() {
    // Rebuilding may already signal through the currentRecord listener, so one edit can emit both
    // signals twice; their handlers have to bear a repeat.
    m_state->rebuildProxyModeRecord();
    // The record may be unchanged while a text is not (blanks, empty parts).
    Q_EMIT editorChanged();
    Q_EMIT statusChanged();
}

void ProxyModeController::saveEditor() {
    startDetached(locations::saveProxyModeConfig(m_state, true),
                  QStringLiteral("saveProxyModeConfig"));
}

bool ProxyModeController::applyFeatureEnabled(bool on) {
    // Takes the whole state and not just the enable value, because switching also stores the
    // record.
    return locations::toggleProxyMode(m_state, on);
}

} // namespace app::settingspages
