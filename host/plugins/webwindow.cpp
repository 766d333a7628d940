#include "host/plugins/webwindow.h"

#include "engine/urlschemes.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace host {

namespace {

Q_LOGGING_CATEGORY(lcWebWindow, "plimox.webwindow")

constexpr QSize kWindowSize(460, 720);

// The browser takes its schemes until its first profile exists, whichever window makes it; the
// sign-in callback scheme is registered before that.
void registerCallbackScheme() {
    static const bool registered = [] {
        QWebEngineUrlScheme scheme(engine::kSignInCallbackScheme);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        QWebEngineUrlScheme::registerScheme(scheme);
        return true;
    }();
    (void)registered;
}

} // namespace

class WebWindow::Page final : public QWebEnginePage {
public:
    Page(QWebEngineProfile *profile, WebWindow *window)
        : QWebEnginePage(profile), m_window(window) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override {
        if (m_window->takesNavigation(url, isMainFrame))
            return false;
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }

private:
    WebWindow *m_window;
};

WebWindow::WebWindow(ServerChainTrust trustsServerChain, LinkOpener openLink)
    : m_trustsServerChain(std::move(trustsServerChain)), m_openLink(std::move(openLink)) {
    registerCallbackScheme();
    resize(kWindowSize);

    // A profile without a storage name is off the record: cookies, cache and storage live in
    // memory and go with it.
    m_profile = new QWebEngineProfile();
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
                qCWarning(lcWebWindow, "certificate of %s refused: %s", qPrintable(host),
                          qPrintable(error.description()));
                error.rejectCertificate();
            });
    connect(m_page, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &request) {
                // Links meant for a new window (terms, help) go to the user's browser; the window
                // shows only its own page.
                if (!m_openLink || !m_openLink(request.requestedUrl()))
                    qCWarning(lcWebWindow, "a link for a new window was not opened");
            });

    m_view = new QWebEngineView(this);
    m_view->setPage(m_page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    // Escape is the window's close button: on a desktop without a window manager the window has
    // no title bar, and this is the only way out of it.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    // The browser must let go of its pages before the application object goes away.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { releaseBrowser(); });
}

WebWindow::~WebWindow() {
    releaseBrowser();
}

QWebEnginePage *WebWindow::page() const {
    return m_page;
}

void WebWindow::showAndLoad(const QUrl &url) {
    show();
    raise();
    activateWindow();
    // Keys typed into the window go to the page.
    m_view->setFocus();
    m_page->load(url);
}

bool WebWindow::takesNavigation(const QUrl &, bool) {
    return false;
}

void WebWindow::installSchemeHandler(const QByteArray &scheme,
                                     QWebEngineUrlSchemeHandler *handler) {
    m_schemeHandlers << handler;
    m_profile->installUrlSchemeHandler(scheme, handler);
}

void WebWindow::releaseBrowser() {
    delete m_view;
    m_view = nullptr;
    delete m_page;
    m_page = nullptr;
    delete m_profile;
    m_profile = nullptr;
    qDeleteAll(m_schemeHandlers);
    m_schemeHandlers.clear();
}

} // namespace host
