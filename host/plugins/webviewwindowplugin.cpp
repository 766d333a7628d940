// The web-view windows: the web sign-in window ("authenticate") and the title-bar mode of the
// product's web-view sub-windows ("runTitleBar").
#include "host/plugins/certificatetrust.h"
#include "host/plugins/channelnames.h"
#include "host/plugins/pluginregistrant.h"
#include "host/plugins/pluginsupport.h"
#include "host/plugins/webauthwindow.h"

#include "engine/pluginregistrar.h"

#include <QPointer>
#include <QVariantMap>
#include <QWindow>

#include <qcoro/qcorosignal.h>

#include <chrono>

namespace host {

namespace {

const QString kChannel = QLatin1String(channels::kWebviewWindow);
constexpr std::chrono::milliseconds kDefaultSignInTimeout{300000};

// One sign-in window at a time; a second request while it is open is refused, not queued.
QPointer<WebAuthWindow> &openSignInWindow() {
    static QPointer<WebAuthWindow> window;
    return window;
}

QCoro::Task<QVariant> authenticate(engine::MethodCall call, engine::PluginRegistrar *registrar) {
    const QVariantMap args = call.arguments.toMap();
    const QUrl url(args.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    const QString scheme = args.value(QStringLiteral("callbackUrlScheme")).toString();
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        throwBadArguments(kChannel, call, QStringLiteral("the sign-in page must be an https URL"));
    if (!isRegisteredCallbackScheme(scheme))
        throwBadArguments(
            kChannel, call,
            QStringLiteral("the callback scheme \"%1\" was not registered at start-up")
                .arg(scheme));
    const int timeoutMs = args.value(QStringLiteral("timeoutMs")).toInt();
    const std::chrono::milliseconds timeout =
        timeoutMs > 0 ? std::chrono::milliseconds(timeoutMs) : kDefaultSignInTimeout;
    if (openSignInWindow())
        throw engine::MethodCallError(QStringLiteral("busy"),
                                      QStringLiteral("a sign-in window is already open"));

    QPointer<WebAuthWindow> window =
        new WebAuthWindow(url, scheme, timeout, configuredExtraAuthorities());
    openSignInWindow() = window;
    auto ended = qCoro(window.data(), &WebAuthWindow::finished);
    window->open();
    const WebAuthWindow::Outcome outcome = co_await ended;

    const QString callbackUrl = window ? window->callbackUrl() : QString();
    if (window) {
        if (openSignInWindow() == window)
            openSignInWindow() = nullptr;
        window->deleteLater();
    }
    // The person goes on in the application, whatever the window's end.
    if (QWindow *main = registrar->topLevelWindow()) {
        main->showNormal();
        main->raise();
        main->requestActivate();
    }
    switch (outcome) {
    case WebAuthWindow::Outcome::Callback:
        co_return QVariant(callbackUrl);
    case WebAuthWindow::Outcome::Canceled:
        throw engine::MethodCallError(QStringLiteral("canceled"),
                                      QStringLiteral("the sign-in window was closed"));
    case WebAuthWindow::Outcome::TimedOut:
        break;
    }
    throw engine::MethodCallError(QStringLiteral("timeout"),
                                  QStringLiteral("the sign-in window timed out"));
}

} // namespace

void registerWebviewWindowPlugin(engine::PluginRegistrar *registrar) {
    serveChannel(registrar, kChannel,
                 [registrar](engine::MethodCall call) -> QCoro::Task<QVariant> {
                     if (call.method == QLatin1String("authenticate"))
                         co_return co_await authenticate(std::move(call), registrar);
                     // Web-view sub-windows run their title bar in a process of their own, started
                     // with the arguments "web_view_title_bar" and the window id. This machine
                     // opens no such sub-windows, so a title-bar process has no window to draw for;
                     // it records the request and stays idle.
                     if (call.method == QLatin1String("runTitleBar")) {
                         const QVariantMap args = call.arguments.toMap();
                         qInfo("webview title bar for window %lld (%lld)",
                               args.value(QStringLiteral("windowId")).toLongLong(),
                               args.value(QStringLiteral("arg")).toLongLong());
                         co_return QVariant(true);
                     }
                     throw engine::MethodCallError::notImplemented(kChannel, call.method);
                 });
}

} // namespace host
