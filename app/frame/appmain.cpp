#include "app/frame/appmain.h"

#include "app/frame/appconfig.h"
#include "app/frame/appcontext.h"
#include "app/frame/applogger.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/iconprovider.h"
#include "app/frame/preferencestore.h"
#include "app/frame/rootview.h"
#include "app/frame/windowshell.h"

#include "engine/engine.h"
#include "engine/methodchannel.h"

#include <QPointer>
#include <QQuickView>
#include <QUrl>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace app {

namespace {

QPointer<engine::Engine> g_engine;

// Nobody awaits the root view's start-up.
QCoro::Task<> buildRootViewDetached() {
    try {
        co_await AppRootView::instance().build();
    } catch (const std::exception &error) {
        qCritical("app: the root view failed to start: %s", error.what());
    }
}

void showRootView() {
    if (g_engine && g_engine->view()) {
        QQuickView *view = g_engine->view();
        setUpQmlEngine(view->engine());
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setTitle(AppRootView::instance().title());
        view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/App/Frame/qml/AppRootView.qml")));
    }
    buildRootViewDetached();
}

} // namespace

std::optional<TitleBarRequest> titleBarRequestFrom(const QStringList &arguments) {
    if (arguments.size() < 2 || arguments.first() != QLatin1String("web_view_title_bar"))
        return std::nullopt;
    bool ok = false;
    const qint64 windowId = arguments.at(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    TitleBarRequest request{windowId, 0};
    if (arguments.size() > 2) {
        const qint64 arg = arguments.at(2).toLongLong(&ok);
        if (ok)
            request.arg = arg;
    }
    return request;
}

QCoro::Task<> runInitChain(AppContext &context) {
    // 1. The engine's services (channels, QML engine) must be usable before any channel call.
    if (!engine::Engine::current())
        qFatal("runInitChain: no engine");

    // 2.
    context.setEnvironment(EnvironmentType::product);
    // The settings are checked as they load (the host loads them before its window): a setting
    // that cannot serve has stopped the start already, with its reason.
    context.setConfig(AppConfig::fromSettings());

    // 3.
    if (const auto &registerChannels = frameHooks().registerNativeChannels)
        registerChannels();

    // 4. Its failures are swallowed inside it; start-up always goes on.
    if (const auto windowsInit = frameHooks().windowsInit)
        co_await windowsInit();

    // 5. Showing the window and building the tray run on without being awaited.
    co_await setUpWindow();

    // 6.
    if (const auto pushChannelInit = frameHooks().pushChannelInit)
        co_await pushChannelInit();

    // 7.
    co_await initNotifications(NotificationService::instance());

    // 8.
    co_await loadPreferenceStore();

    // 9. Attached last, so nothing logged during the steps before reaches operation.log.
    co_await configureLogSink(AppLogger::instance());
}

QCoro::Task<> main(QStringList arguments) {
    if (const auto request = titleBarRequestFrom(arguments)) {
        const engine::MethodChannel webview(u"webview_window"_s, engine::ChannelSide::App);
        QVariantMap titleBar;
        titleBar.insert(u"windowId"_s, request->windowId);
        titleBar.insert(u"arg"_s, request->arg);
        co_await webview.invokeMethod(u"runTitleBar"_s, titleBar);
        co_return;
    }
    // The offline notice of the session listeners and other callers below the views.
    frameHooks().showNoticeDialog = DialogHelper::showNoticeDialog;
    co_await runInitChain(AppContext::instance());
    showRootView();
}

namespace {

// Nobody awaits the application's start: its failures end here.
QCoro::Task<> runMainDetached(QStringList arguments) {
    try {
        co_await main(std::move(arguments));
    } catch (const std::exception &error) {
        qCritical("app: start-up failed: %s", error.what());
    }
}

} // namespace

void startMain(engine::Engine *engine, QStringList arguments) {
    g_engine = engine;
    runMainDetached(std::move(arguments));
}

} // namespace app
