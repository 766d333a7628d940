#pragma once

#include "host/plugins/websignin.h"
#include "host/plugins/webwindow.h"

#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>

namespace host {

// The window in which a person signs in on a web page. It ends at the first main-frame
// navigation to the callback scheme (that navigation is taken, never loaded), when the person
// closes it, or when its time-out passes; then it hides. The program loads it with the first
// sign-in (openWebSignInWindow).
class WebAuthWindow : public WebWindow {
    Q_OBJECT
public:
    enum class Outcome { Callback, Canceled, TimedOut };
    Q_ENUM(Outcome)

    WebAuthWindow(QUrl url, QString callbackScheme, std::chrono::milliseconds timeout,
                  ServerChainTrust trustsServerChain, LinkOpener openLink);

    // Shows the window in front of the others and starts loading the page.
    void open();

    [[nodiscard]] bool isFinished() const { return m_finished; }
    // The full text of the callback navigation, encoding kept; empty unless the outcome was
    // Callback. It carries the sign-in token: never log it.
    [[nodiscard]] const QString &callbackUrl() const { return m_callbackUrl; }
    [[nodiscard]] std::chrono::milliseconds timeout() const {
        return m_timeout.intervalAsDuration();
    }

    static constexpr const char *objectNameText = "webSignInWindow";

Q_SIGNALS:
    void finished(host::WebAuthWindow::Outcome outcome);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool takesNavigation(const QUrl &url, bool isMainFrame) override;

private:
    void finish(Outcome outcome);

    QUrl m_url;
    QString m_callbackScheme;
    QTimer m_timeout;
    QString m_callbackUrl;
    bool m_finished = false;
};

} // namespace host
