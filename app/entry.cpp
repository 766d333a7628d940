// The application library's entry: the layers above the frame register their services in the
// frame's hooks, then the application starts.
#include "app/account/accounthooks.h"
#include "app/account/install.h"
#include "app/api/connectivity.h"
#include "app/api/httpclient.h"
#include "app/connection/connectflow.h"
#include "app/connection/connectionhooks.h"
#include "app/connection/install.h"
#include "app/connection/networkwatcher.h"
#include "app/core/nativechannels.h"
#include "app/coreconfig/install.h"
#include "app/diagnostics/diagnosticshooks.h"
#include "app/frame/appidentity.h"
#include "app/frame/appmain.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/iconprovider.h"
#include "app/frame/sessionstate.h"
#include "app/localization/install.h"
#include "app/locations/exitlocations.h"
#include "app/locations/locationhooks.h"
#include "app/pages/account/install.h"
#include "app/pages/locations/install.h"
#include "app/pages/settings/install.h"
#include "app/pages/speedtest/install.h"
#include "app/pages/support/install.h"
#include "app/signedin/analytics.h"
#include "app/signedin/geoipupdater.h"
#include "app/signedin/install.h"
#include "app/signedin/pushchannelmanager.h"
#include "app/signedin/reportshooks.h"
#include "app/signedin/signedinservices.h"
#include "app/signedin/updatecheck.h"

#include "engine/engine.h"
#include "engine/entrypoint.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_ConnectionPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_SupportPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_AccountPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_LocationsPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_SpeedTestPlugin)

namespace {

QCoro::Task<> stopCoreForSignOut() {
    co_await app::corePlatform().stopCoreForSignOut();
}

QCoro::Task<> refreshExitLocations() {
    app::locations::ExitLocationFlags flags;
    flags.forceRefresh = true;
    co_await app::locations::loadExitLocations(flags);
}

QCoro::Task<> runSignedInServices() {
    co_await app::signedin::startSignedInServices();
}

// The features meet here: each hook of one module that another module serves.
void connectModules() {
    auto &connection = app::connection::connectionHooks();
    connection.sendPushStatusCode = [](int code) {
        app::signedin::PushChannelManager::instance().sendPushStatusCode(code);
    };
    connection.logConnectClickEvent = [](app::ConnectType type,
                                         std::optional<app::DropOffPoint> location) {
        app::signedin::logConnectClickEvent(type, location);
    };
    connection.logConnectFailedEvent = &app::signedin::logConnectFailedEvent;
    connection.startSignedInServices = [] {
        app::startDetached(runSignedInServices(), QStringLiteral("startSignedInServices"));
    };

    auto &account = app::account::accountHooks();
    account.stopCore = &stopCoreForSignOut;
    account.closePushChannel = [] {
        app::signedin::PushChannelManager::instance().closePushChannel();
    };
    account.logLoginSuccessEvent = &app::signedin::logLoginSuccessEvent;
    account.logLoginErrorEvent = &app::signedin::logLoginErrorEvent;

    auto &services = app::signedin::signedInServiceHooks();
    services.checkForUpdates = &app::signedin::checkForUpdates;
    services.refreshExitLocations = &refreshExitLocations;
    app::signedin::reportHooks().startNetworkChangeWatcher = [] {
        app::connection::NetworkChangeWatcher::instance().watchConnectivity();
    };

    // The main page's ready work, in its order: the GeoIP updater (which starts the network-change
    // watcher), the stored connect type, the first-start event.
    app::frameHooks().mainPageReady = [](app::MainController &) {
        app::signedin::startGeoIpUpdater();
        app::SessionState::instance().connectType() = app::connection::loadConnectType();
        app::signedin::startFirstOpenEvent();
    };
}

void registerHooks() {
    app::localization::install();
    app::FrameHooks &hooks = app::frameHooks();
    hooks.registerNativeChannels = [] { app::registerNativeChannels(); };
    hooks.windowsInit = [] { return app::corePlatform().windowsInit(); };
    hooks.pushChannelInit = &app::signedin::PushChannelManager::pushChannelInitHook;

    const auto toast = [](const QString &text) { app::DialogHelper::showToast(text); };
    app::locations::locationHooks().showToast = toast;
    app::diagnostics::diagnosticsHooks().showToast = toast;
    app::diagnostics::diagnosticsHooks().deviceName = &app::cachedDeviceNameText;
    app::diagnostics::diagnosticsHooks().deviceOsLabel = &app::deviceOsLabelText;
    app::diagnostics::diagnosticsHooks().systemVersion = &app::readOsVersion;
    app::locations::locationHooks().deviceName = &app::cachedDeviceNameText;

    app::coreconfig::install();
    app::connection::install();
    app::account::install();
    app::signedin::install();
    app::support::install();
    app::accountpages::install();
    app::locationpages::install();
    app::settingspages::install();
    app::pages::speedtest::install();
    connectModules();
}

// The first screen's views are compiled on the QML loader thread while the init chain awaits the
// service and the window, so that the root view finds them ready. Nothing is created here.
void preloadFirstScreen(engine::Engine *engine) {
    QQmlEngine *qml = engine && engine->view() ? engine->view()->engine() : nullptr;
    if (!qml)
        return;
    app::setUpQmlEngine(qml);
    for (const char *view : {"qrc:/qt/qml/App/Frame/qml/AppRootView.qml",
                             "qrc:/qt/qml/App/Frame/qml/MainShellPage.qml",
                             "qrc:/qt/qml/App/Connection/qml/HomePage.qml"})
        new QQmlComponent(qml, QUrl(QString::fromLatin1(view)), QQmlComponent::Asynchronous, qml);
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
plimoEntryPoint_main(engine::Engine *engine, const QStringList *arguments) {
    // The first backend request comes while the first page is built; its authorities are read
    // meanwhile.
    app::httpClientFactory().preloadAuthorities();
    // Whether there is a network at all: the system's connectivity service, weighed against the
    // kernel's default routes (it says "disconnected" where it does not manage the uplink), with
    // the interface scan naming the kinds where it cannot tell the medium.
    app::installSystemConnectionKindsQuery();
    registerHooks();
    const QStringList list = arguments ? *arguments : QStringList();
    if (!app::titleBarRequestFrom(list))
        preloadFirstScreen(engine);
    app::startMain(engine, list);
}
