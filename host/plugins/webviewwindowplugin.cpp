// The web-view windows: the web sign-in window ("authenticate"), the browser view for the
// vendor's web pages ("openBrowserView") and the title-bar mode of the product's web-view
// sub-windows ("runTitleBar").
#include "host/plugins/certificatetrust.h"
#include "host/plugins/channelnames.h"
#include "host/plugins/pluginregistrant.h"
#include "host/plugins/pluginsupport.h"
#include "host/plugins/websignin.h"

#include "engine/engine.h"
#include "engine/pluginregistrar.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>
#include <QWindow>

#include <qcoro/qcorosignal.h>

#include <chrono>
#include <stdexcept>
#include <tuple>

namespace host {

namespace {

const QString kChannel = QLatin1String(channels::kWebviewWindow);
constexpr std::chrono::milliseconds kDefaultSignInTimeout{300000};

// One sign-in window at a time; a second request while it is open is refused, not queued.
QPointer<QWidget> &openSignInWindow() {
    static QPointer<QWidget> window;
    return window;
}

// The browser's windows take a chain it does not know when it leads to the system's store or to
// the configured extra authorities.
ServerChainTrust configuredChainTrust() {
    return [authorities = configuredExtraAuthorities()](const QList<QSslCertificate> &chain,
                                                        const QString &host) {
        return isTrustedServerChain(chain, host, authorities);
    };
}

// The person goes on in the application once a browser window has gone, whatever its end: the
// main window shows in front and is asked to take the keys.
void returnToMainWindow(engine::PluginRegistrar *registrar) {
    if (QWindow *main = registrar->topLevelWindow()) {
        main->showNormal();
        main->raise();
        main->requestActivate();
    }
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

    WebSignInSession session;
    WebSignInRequest request;
    request.url = url;
    request.callbackScheme = scheme;
    request.timeout = timeout;
    request.trustsServerChain = configuredChainTrust();
    request.openLink = &launchUrl;
    request.finished = [session = QPointer<WebSignInSession>(&session)](
                           WebSignInOutcome outcome, const QString &callbackUrl) {
        if (session)
            Q_EMIT session->finished(outcome, callbackUrl);
    };
    auto ended = qCoro(&session, &WebSignInSession::finished);
    QWidget *opened = nullptr;
    try {
        opened = openWebSignInWindow(request);
    } catch (const std::runtime_error &error) {
        throw engine::MethodCallError(QStringLiteral("unavailable"),
                                      QString::fromUtf8(error.what()));
    }
    QPointer<QWidget> window = opened;
    openSignInWindow() = window;
    const std::tuple<WebSignInOutcome, QString> end = co_await ended;
    const WebSignInOutcome outcome = std::get<0>(end);
    const QString callbackUrl = std::get<1>(end);

    if (window) {
        if (openSignInWindow() == window)
            openSignInWindow() = nullptr;
        window->deleteLater();
    }
    returnToMainWindow(registrar);
    switch (outcome) {
    case WebSignInOutcome::Callback:
        co_return QVariant(callbackUrl);
    case WebSignInOutcome::Canceled:
        throw engine::MethodCallError(QStringLiteral("canceled"),
                                      QStringLiteral("the sign-in window was closed"));
    case WebSignInOutcome::TimedOut:
        break;
    }
    throw engine::MethodCallError(QStringLiteral("timeout"),
                                  QStringLiteral("the sign-in window timed out"));
}

// Answers true once the page shows in the browser view. Only the vendor's web pages are shown
// there: an https address, never a file or a program's scheme.
QCoro::Task<QVariant> openBrowserView(engine::MethodCall call, engine::PluginRegistrar *registrar) {
    const QUrl url(call.arguments.toMap().value(QStringLiteral("url")).toString(),
                   QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        throwBadArguments(kChannel, call, QStringLiteral("the page must be an https URL"));
    WebBrowserRequest request;
    request.url = url;
    request.trustsServerChain = configuredChainTrust();
    request.openLink = &launchUrl;
    QWidget *window = nullptr;
    try {
        window = openWebBrowserWindow(request);
    } catch (const std::runtime_error &error) {
        throw engine::MethodCallError(QStringLiteral("unavailable"),
                                      QString::fromUtf8(error.what()));
    }
    // The one browser view shows page after page; it goes when it is closed, however that was.
    static QPointer<QWidget> watched;
    if (window && window != watched) {
        watched = window;
        QObject::connect(window, &QObject::destroyed, registrar->engine(),
                         [registrar] { returnToMainWindow(registrar); });
    }
    co_return QVariant(true);
}

} // namespace

void registerWebviewWindowPlugin(engine::PluginRegistrar *registrar) {
    serveChannel(registrar, kChannel,
                 [registrar](engine::MethodCall call) -> QCoro::Task<QVariant> {
                     if (call.method == QLatin1String("authenticate"))
                         co_return co_await authenticate(std::move(call), registrar);
                     if (call.method == QLatin1String("openBrowserView"))
                         co_return co_await openBrowserView(std::move(call), registrar);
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
