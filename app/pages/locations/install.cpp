/*
 * Registers the two location pages with the router. The connect-mode route needs its own binding
 * and properties functions, because one page works with three controllers; the optimization page
 * has a single controller and uses the shorter addPage.
 */
#include "app/pages/locations/install.h"

#include "app/frame/controllerregistry.h"
#include "app/frame/pageroutes.h"
#include "app/frame/routenames.h"
#include "app/frame/sessionstate.h"
#include "app/pages/locations/appoptimizationcontroller.h"
#include "app/pages/locations/connectmodecontroller.h"
#include "app/pages/locations/locationtabcontroller.h"
#include "app/pages/locations/rulestabcontroller.h"

namespace app::locationpages {

namespace {

// The page and its two tabs: three controllers that come and go with the route.
void connectModeBinding() {
    auto &registry = ControllerRegistry::instance();
    // Read when the binding runs and captured by value, so a later change of the connect type does
    // not alter which tab the controller is given.
    const bool strategy = SessionState::instance().connectType().value() == ConnectType::strategy;
    registry.registerLazily<ConnectModeController>(
        [strategy] { return std::make_unique<ConnectModeController>(strategy ? 1 : 0); });
    bindLazily<LocationTabController>();
    bindLazily<RulesTabController>();
}

QVariantMap connectModeProperties() {
    // Starts from the page controller's own properties and adds the two tab controllers under the
    // names the page receives them by.
    QVariantMap properties = controllerProperties<ConnectModeController>();
    properties.insert(QStringLiteral("locationController"),
                      controllerValue<LocationTabController>());
    properties.insert(QStringLiteral("rulesController"), controllerValue<RulesTabController>());
    return properties;
}

} // namespace

void install() {
    const PageRoutes pages(u"App.Pages.Locations");
    pages.addRoute(routes::connectMode, connectModeBinding, connectModeProperties,
                   "ConnectModePage.qml");
    pages.addPage<AppOptimizationController>(routes::appOptimization, "AppOptimizationPage.qml");
}

} // namespace app::locationpages
