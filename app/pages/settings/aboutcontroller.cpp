/*
 * Serves the about page: version text, owner notice, support mail, update check, proxy switch and
 * the entries opened by repeated taps. TapCounter recognises a run of quick taps and
 * HiddenTapCounter wraps it for the view, both reading time from one replaceable clock.
 * AboutController reads its first values when built and starts listening in onInit() before the
 * version is requested, so that the result reaches the view. Slow work runs in detached
 * coroutines, which check a guard before they write to the controller.
 */
#include "app/pages/settings/aboutcontroller.h"

#include "app/core/systemintegration.h"
#include "app/frame/appconfig.h"
#include "app/frame/appcontext.h"
#include "app/frame/appidentity.h"
#include "app/frame/applogger.h"
#include "app/frame/appsettings.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/routenames.h"
#include "app/frame/sessionstate.h"
#include "app/locations/networkoptions.h"
#include "app/pages/settings/settingscontrollers.h"

#include "engine/methodchannel.h"

#include <QClipboard>
#include <QDate>
#include <QGuiApplication>
#include <QUrl>

namespace app::settingspages {

namespace {

WallClock &tapClockSlot() {
    static WallClock clock = systemNow;
    return clock;
}

const AppConfig &appConfig() {
    // Built on the first call and kept, so later changes to the settings do not show in it; a
    // config in the context takes precedence whenever there is one.
    static const AppConfig fallback = AppConfig::fromSettings();
    const AppContext &context = AppContext::instance();
    return context.hasConfig() ? context.config() : fallback;
}

// The mail program for the address; false when none took it.
QCoro::Task<bool> launchMail(QString address) {
    try {
        const engine::MethodChannel launcher(QStringLiteral("url_launcher"),
                                             engine::ChannelSide::App);
        QVariantMap arguments;
        arguments.insert(QStringLiteral("url"), QStringLiteral("mailto:") + address);
        const QVariant launched =
            co_await launcher.invokeMethod(QStringLiteral("launch"), arguments);
        // An empty reply converts to false, so a missing answer, a refusal and an error all look
        // the same to the caller.
        co_return launched.toBool();
    } catch (const engine::MethodCallError &error) {
        printDebugLog(QStringLiteral("launch mailto error: ") + error.message());
    } catch (const std::exception &error) {
        printDebugLog(QStringLiteral("launch mailto error: ") + QString::fromUtf8(error.what()));
    }
    co_return false;
}

QCoro::Task<> showBuildNumberNotice() {
    const int build = co_await getBuildNumber();
    NoticeDialogRequest request;
    request.content = QStringLiteral("version is ") + QString::number(build);
    request.title = QString();
    request.dismissible = true;
    DialogHelper::showNoticeDialog(std::move(request));
}

} // namespace

bool TapCounter::tap() {
    const qint64 now =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock().time_since_epoch()).count();
    // The first tap of a run counts as 0, so a target of 3 takes four taps: 0, 1, 2, 3. A pause of
    // quickTapMs or longer starts again at 0.
    if (!m_lastTapMs || now - *m_lastTapMs >= quickTapMs)
        m_count = 0;
    else
        ++m_count;
    m_lastTapMs = now;
    if (m_count != m_target)
        return false;
    // The time of this tap is kept, so a quick tap right after it counts as 1 and the next run
    // needs one tap fewer.
    m_count = 0;
    return true;
}

void setTapClock(WallClock clock) {
    // An empty function brings the system clock back, so the slot can be called without a check.
    tapClockSlot() = clock ? std::move(clock) : WallClock(systemNow);
}

WallClock tapClock() {
    return tapClockSlot();
}

void HiddenTapCounter::setTarget(int target) {
    // Setting the same target again keeps a run in progress; a different one builds a new counter
    // and drops the taps so far.
    if (m_target == target && m_counter)
        return;
    m_target = target;
    // The slot is read at each tap instead of being copied, so a clock set later also reaches
    // counters that already exist.
    m_counter.emplace(target, [] { return tapClockSlot()(); });
    Q_EMIT targetChanged();
}

bool HiddenTapCounter::tap() {
    if (!m_counter)
        m_counter.emplace(m_target, [] { return tapClockSlot()(); });
    const bool reached = m_counter->tap();
    // The counter clears itself on success, so the tap that reaches the target is logged as 0.
    printDebugLog(m_label + QString::number(m_counter->count()));
    return reached;
}

AboutController::AboutController()
    : m_supportAddress(AppSettings::instance().supportEmail()),
      m_proxyMode(readBoolPreference(preferencekey::isUseProxy)) {}

void AboutController::onInit() {
    setName(QStringLiteral("about page"));
    m_versionText.listen(this, [this](const QString &) { Q_EMIT versionTextChanged(); });
    m_proxyMode.listen(this, [this](bool) { Q_EMIT proxyModeChanged(); });
    BasePageController::onInit();
    startDetached(refreshVersion(), QStringLiteral("refreshVersion"));
}

QString AboutController::displayName() const {
    return appConfig().displayName;
}

QString AboutController::noticeLine() const {
    QString line = AppSettings::instance().ownerNotice();
    // The year is filled in on each read, in place of each %s in the configured text.
    return line.replace(QStringLiteral("%s"), QString::number(QDate::currentDate().year()));
}

int AboutController::nameTapTarget() const {
    return appConfig().hiddenLogTapCount;
}

int AboutController::logoTapTarget() const {
    return appConfig().hiddenVersionTapCount;
}

QCoro::Task<> AboutController::refreshVersion(bool detailed) {
    ControllerGuard<AboutController> guard(this);
    QString text = co_await appVersion();
    // A version of 1.2.0 with build 45 becomes 1.2.0+45.
    if (detailed)
        text += QStringLiteral("+") + QString::number(co_await getBuildNumber());
    if (guard)
        guard->m_versionText = text;
}

void AboutController::showDetailedVersion() {
    startDetached(refreshVersion(true), QStringLiteral("refreshVersion detailed"));
}

QCoro::Task<> AboutController::contactSupportByEmail() {
    // Copied before the first wait, so the rest of the coroutine needs nothing from the controller
    // and can finish after the page has closed.
    const QString address = m_supportAddress;
    // The address is copied before the mail program is tried, so the toast shown when none opens
    // is already true.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(address);
    if (!co_await launchMail(address))
        co_await DialogHelper::showToast(translateKey(QStringLiteral("emailCopied")));
}

void AboutController::contactSupport() {
    startDetached(contactSupportByEmail(), QStringLiteral("contactSupportByEmail"));
}

void AboutController::checkUpdate() {
    // Without a hook installed the button does nothing.
    if (const auto &check = settingsPagesHooks().checkForUpdates)
        startDetached(check(false), QStringLiteral("checkForUpdates"));
}

void AboutController::onProxySwitchChanged(bool value) {
    if (SessionState::instance().connectionState().value().state() == ConnectionState::connected) {
        startDetached(DialogHelper::showToast(translateKey(QStringLiteral("pleaseStopConnect"))),
                      QStringLiteral("pleaseStopConnect toast"));
        return;
    }
    // The switch moves at once and the save follows; saveUseProxy() moves it back if storing
    // fails.
    m_proxyMode = value;
    startDetached(saveUseProxy(value), QStringLiteral("save isUseProxy"));
}

QCoro::Task<> AboutController::saveUseProxy(bool on) {
    ControllerGuard<AboutController> guard(this);
    const bool saved =
        co_await locations::saveUserChoice(QString::fromLatin1(preferencekey::isUseProxy.name), on);
    if (!saved) {
        // Read from the store again instead of inverting `on`, so the switch shows what is really
        // saved.
        if (guard)
            guard->m_proxyMode = readBoolPreference(preferencekey::isUseProxy);
        co_return;
    }
    // Switching on stores the choice only, while switching off also clears the current user's
    // system proxy. This uses no members, so it is done even if the page has gone.
    if (!on)
        disableSystemProxy(platform::RegistryRoot::CurrentUser, internetSettingsPath);
}

void AboutController::offerOperationLogs() {
    DialogHelper::showConfirmDialog(
        QStringLiteral("是否显示日志？"),
        [] { startDetached(DialogHelper::dismissDialog(), QStringLiteral("dismissDialog")); },
        [] {
            // The dialog's dismissal is started before the log page is opened, so that it is aimed
            // at the dialog and not at the new page.
            startDetached(DialogHelper::dismissDialog(), QStringLiteral("dismissDialog"));
            Navigator::instance().open(QString::fromLatin1(routes::operationLogs));
        },
        QString());
}

void AboutController::showBuildNumber() {
    startDetached(showBuildNumberNotice(), QStringLiteral("showBuildNumber"));
}

} // namespace app::settingspages
