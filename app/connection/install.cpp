/*
 * Fills hooks of other layers with this layer's functions, then gives the home page its tab and
 * route, and starts listening for connectivity changes.
 */
#include "app/connection/install.h"

#include "app/connection/connectflow.h"
#include "app/connection/connectionhooks.h"
#include "app/connection/connectionstate.h"
#include "app/connection/homecontroller.h"
#include "app/connection/networkwatcher.h"
#include "app/core/nativechannels.h"
#include "app/core/systemintegration.h"
#include "app/coreconfig/configgeneration.h"
#include "app/frame/framehooks.h"
#include "app/frame/maincontroller.h"
#include "app/frame/navigator.h"
#include "app/frame/routenames.h"
#include "app/locations/locationhooks.h"

namespace app::connection {

namespace {

const QUrl homePageView(QStringLiteral("qrc:/qt/qml/App/Connection/qml/HomePage.qml"));

// Adapts the platform's stop to the hook's task without a result; whatever stopCore answers is
// dropped here.
QCoro::Task<> stopCoreForQuit() {
    co_await corePlatform().stopCore();
}

} // namespace

void install() {
    installConnectionStateMachine();
    connectionHooks().generateConfig = &coreconfig::generateConfig;
    nativeChannelHooks().checkOfficeWifi = &checkOfficeWifi;
    frameHooks().stopCore = &stopCoreForQuit;

    auto &locations = locations::locationHooks();
    locations.saveKillSwitch = &saveKillSwitch;
    locations.reconnectNetwork = [] { WindowsNetworkUtils::reconnect(); };

    // One view serves both as tab 0 and as the home route; the binding that registers the
    // controller is attached to the route entry, not to the tab.
    MainController::setTabPage(0, homePageView);
    Navigator::instance().addRoute(
        RouteEntry{QString::fromLatin1(routes::home), homeBinding, {}, homePageView});
    watchConnectivity();
}

} // namespace app::connection
