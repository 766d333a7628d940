#include "app/pages/settings/install.h"

#include "app/frame/controllerregistry.h"
#include "app/frame/navigator.h"
#include "app/frame/routenames.h"
#include "app/locations/exitlocations.h"
#include "app/pages/settings/aboutcontroller.h"
#include "app/pages/settings/darkmodecontroller.h"
#include "app/pages/settings/languagescontroller.h"
#include "app/pages/settings/networksettingsroutes.h"
#include "app/pages/settings/settingscontrollers.h"
#include "app/signedin/analytics.h"
#include "app/signedin/updatecheck.h"

#include <QQmlEngine>

namespace app::settingspages {

namespace {

QUrl pageView(const char *file) {
    return QUrl(QStringLiteral("qrc:/qt/qml/App/Pages/Settings/qml/") + QLatin1String(file));
}

template <typename T> QVariantMap controllerProperties() {
    T *controller = ControllerRegistry::instance().find<T>();
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    QVariantMap properties;
    properties.insert(QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller));
    return properties;
}

template <typename T> void bindLazily() {
    ControllerRegistry::instance().registerLazily<T>([] { return std::make_unique<T>(); });
}

// One route whose page has one controller, created when the page opens.
template <typename T> void addPage(const char *route, const char *view) {
    Navigator::instance().addRoute(RouteEntry{QString::fromLatin1(route), bindLazily<T>,
                                              controllerProperties<T>, pageView(view)});
}

QCoro::Task<> loadExitLocationsAgain() {
    co_await locations::loadExitLocations();
}

} // namespace

void install() {
    SettingsPagesHooks &hooks = settingsPagesHooks();
    hooks.logEvent = [](const QString &name, const nlohmann::ordered_json &params) {
        signedin::logEvent(name, params);
    };
    hooks.loadExitLocations = &loadExitLocationsAgain;
    hooks.checkForUpdates = &signedin::checkForUpdates;

    addPage<SettingsController>(routes::settings, "SettingsPage.qml");
    addPage<PrivacyController>(routes::privacy, "PrivacyPage.qml");
    addPage<TermsController>(routes::termsService, "TermsPage.qml");
    addPage<AboutController>(routes::about, "AboutPage.qml");
    addPage<DarkModeController>(routes::darkMode, "DarkModePage.qml");
    addPage<LanguagesController>(routes::languages, "LanguagesPage.qml");
    installNetworkSettingsRoutes();
}

} // namespace app::settingspages
