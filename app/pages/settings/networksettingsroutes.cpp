#include "app/pages/settings/networksettingsroutes.h"

#include "app/frame/controllerregistry.h"
#include "app/frame/navigator.h"
#include "app/frame/routenames.h"
#include "app/pages/settings/dnssettingscontroller.h"
#include "app/pages/settings/featurepagecontroller.h"
#include "app/pages/settings/portsettingscontroller.h"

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

template <typename T> void lazyBinding() {
    ControllerRegistry::instance().registerLazily<T>([] { return std::make_unique<T>(); });
}

template <typename T> void addFeatureRoute(FeatureKind kind) {
    Navigator::instance().addRoute(RouteEntry{QString::fromLatin1(featureDefinition(kind).route),
                                              &lazyBinding<T>, &controllerProperties<T>,
                                              pageView("FeaturePage.qml")});
}

// The DNS page builds its controller itself.
void dnsSettingsBinding() {
    ControllerRegistry::instance().registerInstance(std::make_unique<DnsSettingsController>());
}

} // namespace

void installNetworkSettingsRoutes() {
    Navigator &navigator = Navigator::instance();
    navigator.addRoute(RouteEntry{QString::fromLatin1(routes::dnsSettings), dnsSettingsBinding,
                                  &controllerProperties<DnsSettingsController>,
                                  pageView("DnsSettingsPage.qml")});
    navigator.addRoute(RouteEntry{
        QString::fromLatin1(routes::portSettings), &lazyBinding<PortSettingsController>,
        &controllerProperties<PortSettingsController>, pageView("PortSettingsPage.qml")});
    addFeatureRoute<AutoIpv6Controller>(FeatureKind::autoIpv6);
    addFeatureRoute<KillSwitchController>(FeatureKind::killSwitch);
    addFeatureRoute<ProxyModeController>(FeatureKind::proxyMode);
    addFeatureRoute<QuicController>(FeatureKind::quic);
    addFeatureRoute<RouteSettingsController>(FeatureKind::routeSettings);
    addFeatureRoute<SecureDnsController>(FeatureKind::secureDns);
    addFeatureRoute<TcpSessionController>(FeatureKind::tcpSession);
}

} // namespace app::settingspages
