#include "app/frame/appmain.h"

#include "app/frame/appconfig.h"
#include "app/frame/appcontext.h"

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

void showRootView() {
    if (!g_engine || !g_engine->view())
        return;
    g_engine->view()->setSource(QUrl(QStringLiteral("qrc:/qt/qml/App/Frame/qml/AppRootView.qml")));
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
    context.setConfig(AppConfig::fromSettings());
    co_return;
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
