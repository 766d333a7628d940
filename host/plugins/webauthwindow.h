#pragma once

#include "host/plugins/websignin.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineUrlSchemeHandler;
class QWebEngineView;

namespace host {

// The window in which a person signs in on a web page. It ends at the first main-frame
// navigation to the callback scheme (that navigation is taken, never loaded), when the person
// closes it, or when its time-out passes; then it hides. Its browser profile is off the record:
// no cookie, cache or storage outlives the window. It lives in the browser library, which the
// program loads with the first sign-in (openWebSignInWindow).
class WebAuthWindow : public QWidget {
    Q_OBJECT
public:
    enum class Outcome { Callback, Canceled, TimedOut };
    Q_ENUM(Outcome)

    // `trustsServerChain` decides on a chain the browser refuses, `openLink` takes the links
    // meant for a new window.
    WebAuthWindow(
        QUrl url, QString callbackScheme, std::chrono::milliseconds timeout,
        std::function<bool(const QList<QSslCertificate> &, const QString &)> trustsServerChain,
        std::function<bool(const QUrl &)> openLink);
    ~WebAuthWindow() override;

    // Shows the window in front of the others and starts loading the page.
    void open();

    [[nodiscard]] bool isFinished() const { return m_finished; }
    // The full text of the callback navigation, encoding kept; empty unless the outcome was
    // Callback. It carries the sign-in token: never log it.
    [[nodiscard]] const QString &callbackUrl() const { return m_callbackUrl; }
    [[nodiscard]] QWebEnginePage *page() const;
    [[nodiscard]] std::chrono::milliseconds timeout() const {
        return m_timeout.intervalAsDuration();
    }

    static constexpr const char *objectNameText = "webSignInWindow";

Q_SIGNALS:
    void finished(host::WebAuthWindow::Outcome outcome);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    class Page;
    friend class Page;

    bool takeNavigation(const QUrl &url, bool isMainFrame);
    void finish(Outcome outcome);
    // Deletes the browser objects, the page before its profile.
    void releaseBrowser();

    QUrl m_url;
    QString m_callbackScheme;
    std::function<bool(const QList<QSslCertificate> &, const QString &)> m_trustsServerChain;
    std::function<bool(const QUrl &)> m_openLink;
    QTimer m_timeout;
    QWebEngineProfile *m_profile = nullptr;
    QWebEngineUrlSchemeHandler *m_schemeHandler = nullptr;
    Page *m_page = nullptr;
    QWebEngineView *m_view = nullptr;
    QString m_callbackUrl;
    bool m_finished = false;
};

} // namespace host
