/*
 * Connects the settings pages to the rest of the application: it fills the shared hooks with the
 * real actions and registers a controller type and QML file for each route. The hooks are set
 * before the pages are added, so a page opened through these routes finds them in place.
 */
#include "app/pages/settings/install.h"

#include "app/frame/pageroutes.h"
#include "app/frame/routenames.h"
#include "app/locations/exitlocations.h"
#include "app/pages/settings/aboutcontroller.h"
#include "app/pages/settings/darkmodecontroller.h"
#include "app/pages/settings/languagescontroller.h"
#include "app/pages/settings/networksettingsroutes.h"
#include "app/pages/settings/settingscontrollers.h"
#include "app/signedin/analytics.h"
#include "app/signedin/updatecheck.h"

namespace app::settingspages {

namespace {

// Gives the hook a plain function without arguments that returns an empty task; any result of the
// loader is dropped.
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

    const PageRoutes pages(u"App.Pages.Settings");
    pages.addPage<SettingsController>(routes::settings, "SettingsPage.qml");
    pages.addPage<PrivacyController>(routes::privacy, "PrivacyPage.qml");
    pages.addPage<TermsController>(routes::termsService, "TermsPage.qml");
    pages.addPage<AboutController>(routes::about, "AboutPage.qml");
    pages.addPage<DarkModeController>(routes::darkMode, "DarkModePage.qml");
    pages.addPage<LanguagesController>(routes::languages, "LanguagesPage.qml");
    // Gets the same PageRoutes object, so the network pages are registered under the same QML
    // module.
    installNetworkSettingsRoutes(pages);
}

} // namespace app::settingspages
