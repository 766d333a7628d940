#include "app/pages/locations/install.h"

#include "app/frame/controllerregistry.h"
#include "app/frame/navigator.h"
#include "app/frame/routenames.h"
#include "app/frame/sessionstate.h"
#include "app/pages/locations/appoptimizationcontroller.h"
#include "app/pages/locations/connectmodecontroller.h"
#include "app/pages/locations/locationtabcontroller.h"
#include "app/pages/locations/rulestabcontroller.h"

#include <QQmlEngine>

namespace app::locationpages {

namespace {

QUrl pageView(const char *file) {
    return QUrl(QStringLiteral("qrc:/qt/qml/App/Pages/Locations/qml/") + QLatin1String(file));
}

template <typename T> QVariant controllerValue() {
    T *controller = ControllerRegistry::instance().find<T>();
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return QVariant::fromValue<QObject *>(controller);
}

// The page and its two tabs: three controllers that come and go with the route.
void connectModeBinding() {
    auto &registry = ControllerRegistry::instance();
    const bool strategy = SessionState::instance().connectType().value() == ConnectType::strategy;
    registry.registerLazily<ConnectModeController>(
        [strategy] { return std::make_unique<ConnectModeController>(strategy ? 1 : 0); });
    registry.registerLazily<LocationTabController>(
        [] { return std::make_unique<LocationTabController>(); });
    registry.registerLazily<RulesTabController>(
        [] { return std::make_unique<RulesTabController>(); });
}

QVariantMap connectModeProperties() {
    QVariantMap properties;
    properties.insert(QStringLiteral("controller"), controllerValue<ConnectModeController>());
    properties.insert(QStringLiteral("locationController"),
                      controllerValue<LocationTabController>());
    properties.insert(QStringLiteral("rulesController"), controllerValue<RulesTabController>());
    return properties;
}

void appOptimizationBinding() {
    ControllerRegistry::instance().registerLazily<AppOptimizationController>(
        [] { return std::make_unique<AppOptimizationController>(); });
}

QVariantMap appOptimizationProperties() {
    QVariantMap properties;
    properties.insert(QStringLiteral("controller"), controllerValue<AppOptimizationController>());
    return properties;
}

} // namespace

void install() {
    Navigator &navigator = Navigator::instance();
    navigator.addRoute(RouteEntry{QString::fromLatin1(routes::connectMode), connectModeBinding,
                                  connectModeProperties, pageView("ConnectModePage.qml")});
    navigator.addRoute(RouteEntry{QString::fromLatin1(routes::appOptimization),
                                  appOptimizationBinding, appOptimizationProperties,
                                  pageView("AppOptimizationPage.qml")});
}

} // namespace app::locationpages
