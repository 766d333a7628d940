/*
 * Registers the pages of the network options with the route table it is handed. Seven of them
 * share FeaturePage.qml and differ in controller type and FeatureKind; the DNS page and the port
 * page have QML files of their own.
 */
#include "app/pages/settings/networksettingsroutes.h"

#include "app/frame/pageroutes.h"
#include "app/frame/routenames.h"
#include "app/pages/settings/dnssettingscontroller.h"
#include "app/pages/settings/featurepagecontroller.h"
#include "app/pages/settings/portsettingscontroller.h"

namespace app::settingspages {

namespace {

template <typename T> void addFeatureRoute(const PageRoutes &pages, FeatureKind kind) {
    // The route comes from the definition of the kind, while the controller comes from the
    // template argument. Nothing here checks that the two belong together, so a new call must pair
    // them correctly.
    pages.addPage<T>(featureDefinition(kind).route, "FeaturePage.qml");
}

// The DNS page builds its controller itself.
void dnsSettingsBinding() {
    ControllerRegistry::instance().registerInstance(std::make_unique<DnsSettingsController>());
}

} // namespace

void installNetworkSettingsRoutes(const PageRoutes &pages) {
    pages.addPage<DnsSettingsController>(routes::dnsSettings, dnsSettingsBinding,
                                         "DnsSettingsPage.qml");
    pages.addPage<PortSettingsController>(routes::portSettings, "PortSettingsPage.qml");
    addFeatureRoute<AutoIpv6Controller>(pages, FeatureKind::autoIpv6);
    addFeatureRoute<KillSwitchController>(pages, FeatureKind::killSwitch);
    addFeatureRoute<ProxyModeController>(pages, FeatureKind::proxyMode);
    addFeatureRoute<QuicController>(pages, FeatureKind::quic);
    addFeatureRoute<RouteSettingsController>(pages, FeatureKind::routeSettings);
    addFeatureRoute<SecureDnsController>(pages, FeatureKind::secureDns);
    addFeatureRoute<TcpSessionController>(pages, FeatureKind::tcpSession);
}

} // namespace app::settingspages
