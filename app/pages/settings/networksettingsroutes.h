#pragma once

namespace app {
class PageRoutes;
}

namespace app::settingspages {

// Adds the routes of the network option pages: "/dnsSettings", "/portSettings" and the seven
// feature pages ("/autoIpv6", "/killSwitch", "/proxyMode", "/quic", "/routeSettings",
// "/secureDns", "/tcp_udp").
void installNetworkSettingsRoutes(const PageRoutes &pages);

} // namespace app::settingspages
