#include "host/plugins/webauthwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

namespace host {

namespace {

Q_LOGGING_CATEGORY(lcWebSignIn, "plimox.websignin")

// A request of the page for a resource of the callback scheme (an image, a frame) is no sign-in
// callback; only main-frame navigations are, and those never reach the handler. The handler's
// presence is what makes the browser offer those navigations to the page at all.
class RefusingSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
    }
};

const char *outcomeText(WebAuthWindow::Outcome outcome) {
    switch (outcome) {
    case WebAuthWindow::Outcome::Callback:
        return "callback received";
    case WebAuthWindow::Outcome::Canceled:
        return "window closed";
    case WebAuthWindow::Outcome::TimedOut:
        return "timed out";
    }
    return "ended";
}

} // namespace

WebSignInOutcome toSignInOutcome(WebAuthWindow::Outcome outcome) {
    switch (outcome) {
    case WebAuthWindow::Outcome::Callback:
        return WebSignInOutcome::Callback;
    case WebAuthWindow::Outcome::Canceled:
        return WebSignInOutcome::Canceled;
    case WebAuthWindow::Outcome::TimedOut:
        return WebSignInOutcome::TimedOut;
    }
    return WebSignInOutcome::Canceled;
}

WebAuthWindow::WebAuthWindow(QUrl url, QString callbackScheme, std::chrono::milliseconds timeout,
                             ServerChainTrust trustsServerChain, LinkOpener openLink)
    : WebWindow(std::move(trustsServerChain), std::move(openLink)), m_url(std::move(url)),
      m_callbackScheme(std::move(callbackScheme)) {
    setObjectName(QLatin1String(objectNameText));
    setWindowTitle(QStringLiteral("Sign in - Plimo X"));
    installSchemeHandler(m_callbackScheme.toLatin1(), new RefusingSchemeHandler());

    m_timeout.setSingleShot(true);
    m_timeout.setInterval(timeout);
    connect(&m_timeout, &QTimer::timeout, this, [this] { finish(Outcome::TimedOut); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { finish(Outcome::Canceled); });
}

void WebAuthWindow::open() {
    qCInfo(lcWebSignIn, "window opened on %s", qPrintable(m_url.host() + m_url.path()));
    m_timeout.start();
    showAndLoad(m_url);
}

void WebAuthWindow::closeEvent(QCloseEvent *event) {
    finish(Outcome::Canceled);
    event->accept();
}

bool WebAuthWindow::takesNavigation(const QUrl &url, bool isMainFrame) {
    if (url.scheme().compare(m_callbackScheme, Qt::CaseInsensitive) != 0)
        return false;
    if (isMainFrame && !m_finished) {
        m_callbackUrl = url.toString(QUrl::FullyEncoded);
        finish(Outcome::Callback);
    }
    // Taken or refused, a navigation to the callback scheme is never loaded.
    return true;
}

void WebAuthWindow::finish(Outcome outcome) {
    if (m_finished)
        return;
    m_finished = true;
    m_timeout.stop();
    hide();
    qCInfo(lcWebSignIn, "%s", outcomeText(outcome));
    Q_EMIT finished(outcome);
}

} // namespace host

// The library's entry: the window of `request`, shown and loading, reporting its end to the
// request's own callback.
extern "C" Q_DECL_EXPORT QWidget *plimoxOpenWebSignInWindow(const host::WebSignInRequest &request) {
    auto *window = new host::WebAuthWindow(request.url, request.callbackScheme, request.timeout,
                                           request.trustsServerChain, request.openLink);
    QObject::connect(window, &host::WebAuthWindow::finished, window,
                     [window, finished = request.finished](host::WebAuthWindow::Outcome outcome) {
                         if (finished)
                             finished(host::toSignInOutcome(outcome), window->callbackUrl());
                     });
    window->open();
    return window;
}
