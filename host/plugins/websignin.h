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
// is loaded with the first sign-in window, with the OpenGL context it shares: a start that never
// signs in on the web never loads it.
void prepareWebAuthentication();

// Whether `scheme` is the sign-in callback scheme the embedded browser knows.
[[nodiscard]] bool isRegisteredCallbackScheme(const QString &scheme);

enum class WebSignInOutcome { Callback, Canceled, TimedOut };

// One web sign-in window as the browser library opens it.
struct WebSignInRequest {
    QUrl url;
    QString callbackScheme;
    std::chrono::milliseconds timeout{0};
    // Whether a server's certificate chain that the browser does not trust leads to an authority
    // the program trusts and names `host`.
    std::function<bool(const QList<QSslCertificate> &chain, const QString &host)> trustsServerChain;
    // Opens a link meant for a new window outside the sign-in window.
    std::function<bool(const QUrl &url)> openLink;
    // Called once, when the window ends. The callback URL carries the sign-in token: never log
    // it.
    std::function<void(WebSignInOutcome outcome, const QString &callbackUrl)> finished;
};

// The browser library's one entry: opens the window of `request` and answers it. The window
// hides when it ends; its owner deletes it.
using OpenWebSignInWindow = QWidget *(*)(const WebSignInRequest &request);
inline constexpr const char *openWebSignInWindowSymbol = "plimoxOpenWebSignInWindow";
// The browser library's base name (platform::sharedLibraryFileName gives its file name).
inline constexpr const char *webSignInLibraryName = "PlimoXWebSignIn";

// The folder the browser library is loaded from; the program's own folder unless set.
void setWebSignInLibraryFolder(const QString &folder);

// Opens a sign-in window, loading the browser library on first use. Throws std::runtime_error
// when the library cannot be loaded.
[[nodiscard]] QWidget *openWebSignInWindow(const WebSignInRequest &request);

// The end of one sign-in window, for those who await it.
class WebSignInSession final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void finished(host::WebSignInOutcome outcome, QString callbackUrl);
};

} // namespace host
