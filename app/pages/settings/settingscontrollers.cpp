/*
 * Builds the rows of the settings screens from the current state and carries out their taps. The
 * row lists are not cached: each read of a row property builds its list anew, and the listeners
 * only announce that a new read is due. A row carries its action as text in target, either a route
 * name or one of two action names, and openTarget tells them apart by comparison. The privacy
 * controller holds its own copy of the kill-switch value.
 */
#include "app/pages/settings/settingscontrollers.h"

#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/routenames.h"
#include "app/frame/sessionstate.h"
#include "app/frame/theme.h"
#include "app/frame/userstore.h"

namespace app::settingspages {

namespace {

SettingsRow row(const char *name, const char *title, const char *target, QString trailing = {}) {
    return SettingsRow{QString::fromLatin1(name), QString::fromLatin1(title), std::move(trailing),
                       QString::fromLatin1(target)};
}

// Both action names must match the targets written in buildGeneralRows and buildNetworkRows letter
// for letter. A target that differs falls through to the last branch of openTarget and is opened
// as a route.
const QString languagesAction = QStringLiteral("openLanguagesPage");
const QString environmentAction = QStringLiteral("openEnvironmentCheck");

bool isConnected() {
    return SessionState::instance().connectionState().value().state() == ConnectionState::connected;
}

void refuseWhileConnected() {
    startDetached(DialogHelper::showToast(translateKey(QStringLiteral("pleaseStopConnect"))),
                  QStringLiteral("pleaseStopConnect toast"));
}

QCoro::Task<> openLanguagesThenLoad() {
    co_await Navigator::instance().openRoute(QString::fromLatin1(routes::languages));
    if (const auto &load = settingsPagesHooks().loadExitLocations)
        co_await load();
}

} // namespace

SettingsPagesHooks &settingsPagesHooks() {
    // Built on first use and handed out by reference, so a hook assigned once serves every later
    // caller.
    static SettingsPagesHooks hooks;
    return hooks;
}

bool isRootUtunMode() {
    return readStringSetting(QString::fromLatin1(preferencekey::vpnMode)) ==
           QLatin1String("rootUtun");
}

bool isKillSwitchAllowed() {
    const auto &config = UserStore::instance().companyConfig().value();
    if (!config)
        return false;
    const auto flag = config->json().find("killSwitch");
    // The order of the tests matters: end() must not be dereferenced, and get<bool>() throws on a
    // value of another type. A missing key or the text "true" therefore counts as not allowed.
    return flag != config->json().end() && flag->is_boolean() && flag->get<bool>();
}

QList<SettingsRow> buildGeneralRows() {
    QList<SettingsRow> rows;
    rows << row("languagesRow", "languages", "openLanguagesPage");
    // The only row with a trailing text. It names the current theme choice, which is why
    // SettingsController listens to the theme.
    rows << row("darkModeRow", "darkModeTitle", routes::darkMode,
                ThemeController::instance().current().value().secondLabelKey());
    if (SessionState::instance().signState().value() != SignState::signIn())
        rows << row("signInRow", "accountSignIn", routes::signIn);
    return rows;
}

QList<SettingsRow> buildVpnRows() {
    QList<SettingsRow> rows;
    rows << row("safeDnsRow", "safeDns", routes::secureDns);
    if (isKillSwitchAllowed())
        rows << row("killSwitchRow", "killSwitch", routes::killSwitch);
    rows << row("quicRow", "Quic", routes::quic);
    rows << row("tcpUdpRow", "TCP&UDP", routes::tcp_udp);
    rows << row("ipv6Row", "ipv6Enable", routes::autoIpv6);
    if (!isRootUtunMode())
        rows << row("routeSettingsRow", "routeSettings", routes::routeSettings);
    rows << row("portSettingsRow", "portSettings", routes::portSettings);
    rows << row("dnsSettingsRow", "dnsSettings", routes::dnsSettings);
    return rows;
}

QList<SettingsRow> buildNetworkRows() {
    return {row("networkRow", "network", routes::network),
            row("configurationDetectionRow", "configurationDetection", "openEnvironmentCheck")};
}

QVariantList rowsValue(const QList<SettingsRow> &rows) {
    QVariantList list;
    for (const SettingsRow &entry : rows) {
        QVariantMap map;
        map.insert(QStringLiteral("name"), entry.name);
        map.insert(QStringLiteral("title"), entry.title);
        map.insert(QStringLiteral("trailing"), entry.trailing);
        map.insert(QStringLiteral("target"), entry.target);
        list.append(map);
    }
    return list;
}

void SettingsController::onInit() {
    setName(QStringLiteral("setting page"));
    // Generic because the three sources pass values of different types. The value itself is
    // ignored, as the row builders read the state themselves.
    const auto rebuild = [this](const auto &) { Q_EMIT rowsChanged(); };
    ThemeController::instance().current().listen(this, rebuild);
    SessionState::instance().signState().listen(this, rebuild);
    UserStore::instance().companyConfig().listen(this, rebuild);
    BasePageController::onInit();
}

void SettingsController::openTarget(const QString &target) {
    if (target == languagesAction)
        startDetached(openLanguagesPage(), QStringLiteral("openLanguagesPage"));
    else if (target == environmentAction)
        openEnvironmentCheck();
    else
        Navigator::instance().open(target);
}

QCoro::Task<> SettingsController::openLanguagesPage() {
    // The coroutine behind this holds no controller, so it can finish its location load even when
    // the settings page has gone meanwhile.
    return openLanguagesThenLoad();
}

void SettingsController::openEnvironmentCheck() {
    // Tested at the tap and not when the row is built, so the row stays visible while connected.
    // Only the connected state refuses; any other state opens the page.
    if (isConnected()) {
        refuseWhileConnected();
        return;
    }
    Navigator::instance().open(QString::fromLatin1(routes::environmental));
}

PrivacyController::PrivacyController()
    : m_killSwitch(readBoolPreference(preferencekey::isKillSwitchChecked)) {}

void PrivacyController::onInit() {
    setName(QStringLiteral("privacy page"));
    m_killSwitch.listen(this, [this](bool) { Q_EMIT killSwitchChanged(); });
    // killSwitchAllowed is worked out from the company settings at each read; this only tells the
    // page to read it again.
    UserStore::instance().companyConfig().listen(this,
                                                 [this](const auto &) { Q_EMIT allowedChanged(); });
    BasePageController::onInit();
}

void PrivacyController::openNetworkInfo() {
    Navigator::instance().open(QString::fromLatin1(routes::network));
}

void PrivacyController::openKillSwitch() {
    startDetached(openKillSwitchFromPrivacy(), QStringLiteral("openKillSwitchFromPrivacy"));
}

QCoro::Task<> PrivacyController::openKillSwitchFromPrivacy() {
    // The controller may be destroyed during the wait, and the assignment below would then write
    // into freed memory. The preference is read again because nothing else updates this
    // controller's copy.
    ControllerGuard<PrivacyController> guard(this);
    co_await Navigator::instance().openRoute(QString::fromLatin1(routes::killSwitch));
    if (guard)
        guard->m_killSwitch = readBoolPreference(preferencekey::isKillSwitchChecked);
}

void TermsController::onInit() {
    setName(QStringLiteral("terms service"));
    BasePageController::onInit();
}

} // namespace app::settingspages
