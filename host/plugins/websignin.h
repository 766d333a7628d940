#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class QWidget;

namespace host {

// What the embedded browser needs before the application object exists: Chromium's sandbox off
// when the process runs as the superuser (Chromium refuses to start it there). The browser itself
// is loaded with its first window (a sign-in or a browser view), with the OpenGL context it
// shares: a start that opens no such window never loads it.
void prepareWebAuthentication();

// Whether `scheme` is the sign-in callback scheme the embedded browser knows.
[[nodiscard]] bool isRegisteredCallbackScheme(const QString &scheme);

enum class WebSignInOutcome { Callback, Canceled, TimedOut };

// Whether a server's certificate chain that the browser does not trust leads to an authority the
// program trusts and names `host`.
using ServerChainTrust =
    std::function<bool(const QList<QSslCertificate> &chain, const QString &host)>;
// Opens a link meant for a new window outside the browser's own windows.
using LinkOpener = std::function<bool(const QUrl &url)>;

// One web sign-in window as the browser library opens it.
struct WebSignInRequest {
    QUrl url;
    QString callbackScheme;
    std::chrono::milliseconds timeout{0};
    ServerChainTrust trustsServerChain;
    LinkOpener openLink;
    // Called once, when the window ends. The callback URL carries the sign-in token: never log
    // it.
    std::function<void(WebSignInOutcome outcome, const QString &callbackUrl)> finished;
};

// One page for the browser view, the client's own window for the vendor's web pages.
struct WebBrowserRequest {
    QUrl url;
    ServerChainTrust trustsServerChain;
    LinkOpener openLink;
};

// The browser library's entries. The sign-in entry opens the window of `request` and answers it;
// the window hides when it ends and its owner deletes it. The browser-view entry shows the page
// in the one browser-view window, opening it when there is none; closing it deletes it.
using OpenWebSignInWindow = QWidget *(*)(const WebSignInRequest &request);
inline constexpr const char *openWebSignInWindowSymbol = "plimoxOpenWebSignInWindow";
using OpenWebBrowserWindow = QWidget *(*)(const WebBrowserRequest &request);
inline constexpr const char *openWebBrowserWindowSymbol = "plimoxOpenWebBrowserWindow";
// The browser library's base name (platform::sharedLibraryFileName gives its file name).
inline constexpr const char *webSignInLibraryName = "PlimoXWebSignIn";

// The folder the browser library is loaded from; the program's own folder unless set.
void setWebSignInLibraryFolder(const QString &folder);

// Open a window of the browser library, loading it on first use. They throw std::runtime_error
// when the library cannot be loaded.
[[nodiscard]] QWidget *openWebSignInWindow(const WebSignInRequest &request);
QWidget *openWebBrowserWindow(const WebBrowserRequest &request);

// The end of one sign-in window, for those who await it.
class WebSignInSession final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void finished(host::WebSignInOutcome outcome, QString callbackUrl);
};

} // namespace host
