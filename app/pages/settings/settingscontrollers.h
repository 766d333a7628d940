#pragma once

#include "app/frame/pagecontroller.h"
#include "app/frame/reactive.h"

#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>

namespace app::settingspages {

// What the settings screens reach outside the frame; install() serves them, tests replace them.
struct SettingsPagesHooks {
    // The analytics event of the signed-in services.
    std::function<void(const QString &name, const nlohmann::ordered_json &params)> logEvent;
    // The exit-location list load that follows the language page.
    std::function<QCoro::Task<>()> loadExitLocations;
    // The auto-updater's check; false asks for its dialogs.
    std::function<QCoro::Task<>(bool inBackground)> checkForUpdates;
};
SettingsPagesHooks &settingsPagesHooks();

// The preference vpnMode says the tunnel runs in the root mode, which has no route settings.
[[nodiscard]] bool isRootUtunMode();
// The company lets its users turn the kill switch on; false without company settings.
[[nodiscard]] bool isKillSwitchAllowed();

// One settings row as the page shows it: objectName, title key, trailing text key (may be
// empty) and what a tap does (a route name, or an action name of the controller).
struct SettingsRow {
    QString name;
    QString title;
    QString trailing;
    QString target;
};

[[nodiscard]] QList<SettingsRow> buildGeneralRows();
[[nodiscard]] QList<SettingsRow> buildVpnRows();
[[nodiscard]] QList<SettingsRow> buildNetworkRows();
[[nodiscard]] QVariantList rowsValue(const QList<SettingsRow> &rows);

// "/settings": the three groups of rows. They follow the theme choice, the sign state and the
// company settings while the page is open.
class SettingsController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the page's binding")
    // [{name, title, trailing, target}]
    Q_PROPERTY(QVariantList generalRows READ generalRows NOTIFY rowsChanged)
    Q_PROPERTY(QVariantList vpnRows READ vpnRows NOTIFY rowsChanged)
    Q_PROPERTY(QVariantList networkRows READ networkRows NOTIFY rowsChanged)

public:
    using BasePageController::BasePageController;

    void onInit() override;

    [[nodiscard]] QVariantList generalRows() const { return rowsValue(buildGeneralRows()); }
    [[nodiscard]] QVariantList vpnRows() const { return rowsValue(buildVpnRows()); }
    [[nodiscard]] QVariantList networkRows() const { return rowsValue(buildNetworkRows()); }

    // A row's tap, by its target.
    Q_INVOKABLE void openTarget(const QString &target);

    // The language page, then the location list, fetched anew when the language changed.
    QCoro::Task<> openLanguagesPage();
    // Refused while connected.
    void openEnvironmentCheck();

Q_SIGNALS:
    void rowsChanged();
};

// "/privacy": the network row and, when the company allows it, the kill switch with its value.
class PrivacyController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the page's binding")
    Q_PROPERTY(bool killSwitchOn READ killSwitchOn NOTIFY killSwitchChanged)
    Q_PROPERTY(bool killSwitchAllowed READ killSwitchAllowed NOTIFY allowedChanged)

public:
    PrivacyController();

    void onInit() override;

    [[nodiscard]] bool killSwitchOn() const { return m_killSwitch.value(); }
    [[nodiscard]] bool killSwitchAllowed() const { return isKillSwitchAllowed(); }

    Q_INVOKABLE void openNetworkInfo();
    Q_INVOKABLE void openKillSwitch();
    // The kill-switch page, then its value read again.
    QCoro::Task<> openKillSwitchFromPrivacy();

Q_SIGNALS:
    void killSwitchChanged();
    void allowedChanged();

private:
    Reactive<bool> m_killSwitch;
};

// "/termsService": the terms and the privacy policy in the browser.
class TermsController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the page's binding")

public:
    using BasePageController::BasePageController;
    void onInit() override;
};

} // namespace app::settingspages
