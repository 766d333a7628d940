#include "host/plugins/webauthwindow.h"

#include "engine/urlschemes.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace host {

namespace {

Q_LOGGING_CATEGORY(lcWebSignIn, "plimox.websignin")

constexpr QSize kWindowSize(460, 720);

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

// The browser takes its schemes until its first profile exists; the callback scheme is registered
// before the first window makes one.
void registerCallbackScheme() {
    static const bool registered = [] {
        QWebEngineUrlScheme scheme(engine::kSignInCallbackScheme);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        QWebEngineUrlScheme::registerScheme(scheme);
        return true;
    }();
    (void)registered;
}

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

class WebAuthWindow::Page final : public QWebEnginePage {
public:
    Page(QWebEngineProfile *profile, WebAuthWindow *window)
        : QWebEnginePage(profile), m_window(window) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override {
        if (url.scheme().compare(m_window->m_callbackScheme, Qt::CaseInsensitive) == 0)
            return m_window->takeNavigation(url, isMainFrame);
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }

private:
    WebAuthWindow *m_window;
};

WebAuthWindow::WebAuthWindow(
    QUrl url, QString callbackScheme, std::chrono::milliseconds timeout,
    std::function<bool(const QList<QSslCertificate> &, const QString &)> trustsServerChain,
    std::function<bool(const QUrl &)> openLink)
    : m_url(std::move(url)), m_callbackScheme(std::move(callbackScheme)),
      m_trustsServerChain(std::move(trustsServerChain)), m_openLink(std::move(openLink)) {
    registerCallbackScheme();
    setObjectName(QLatin1String(objectNameText));
    setWindowTitle(QStringLiteral("Sign in - Plimo X"));
    resize(kWindowSize);

    // A profile without a storage name is off the record: cookies, cache and storage live in
    // memory and go with it.
    m_profile = new QWebEngineProfile();
    m_schemeHandler = new RefusingSchemeHandler();
    m_profile->installUrlSchemeHandler(m_callbackScheme.toLatin1(), m_schemeHandler);
    m_page = new Page(m_profile, this);

    connect(m_page, &QWebEnginePage::certificateError, this,
            [this](const QWebEngineCertificateError &reported) {
                // The browser trusts only its own authorities; the system's store and the
                // configured extra authorities are checked here, and nothing else is let through.
                QWebEngineCertificateError error = reported;
                const QString host = error.url().host();
                if (error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid &&
                    error.isOverridable() && m_trustsServerChain &&
                    m_trustsServerChain(error.certificateChain(), host)) {
                    error.acceptCertificate();
                    return;
                }
                qCWarning(lcWebSignIn, "certificate of %s refused: %s", qPrintable(host),
                          qPrintable(error.description()));
                error.rejectCertificate();
            });
    connect(m_page, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &request) {
                // Links meant for a new window (terms, help) go to the user's browser; the
                // sign-in window shows only the sign-in.
                if (!m_openLink || !m_openLink(request.requestedUrl()))
                    qCWarning(lcWebSignIn, "a link for a new window was not opened");
            });

    m_view = new QWebEngineView(this);
    m_view->setPage(m_page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    m_timeout.setSingleShot(true);
    m_timeout.setInterval(timeout);
    connect(&m_timeout, &QTimer::timeout, this, [this] { finish(Outcome::TimedOut); });
    // The browser must let go of its pages before the application object goes away.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        finish(Outcome::Canceled);
        releaseBrowser();
    });
}

WebAuthWindow::~WebAuthWindow() {
    releaseBrowser();
}

void WebAuthWindow::open() {
    show();
    raise();
    activateWindow();
    // Keys typed into the window go to the page.
    m_view->setFocus();
    qCInfo(lcWebSignIn, "window opened on %s", qPrintable(m_url.host() + m_url.path()));
    m_timeout.start();
    m_page->load(m_url);
}

QWebEnginePage *WebAuthWindow::page() const {
    return m_page;
}

void WebAuthWindow::closeEvent(QCloseEvent *event) {
    finish(Outcome::Canceled);
    event->accept();
}

bool WebAuthWindow::takeNavigation(const QUrl &url, bool isMainFrame) {
    if (isMainFrame && !m_finished) {
        m_callbackUrl = url.toString(QUrl::FullyEncoded);
        finish(Outcome::Callback);
    }
    // Taken or refused, a navigation to the callback scheme is never loaded.
    return false;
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

void WebAuthWindow::releaseBrowser() {
    delete m_view;
    m_view = nullptr;
    delete m_page;
    m_page = nullptr;
    delete m_profile;
    m_profile = nullptr;
    delete m_schemeHandler;
    m_schemeHandler = nullptr;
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
