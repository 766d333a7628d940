#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace app::account {

// The sign-in that the whole application starts: the privacy agreement, then the backend's web
// sign-in page in the host's web-authentication window, whose navigation to the callback URL
// hands its base token to the common sign-in chain.
class WebSignInService {
public:
    // The host's window gives up after this long.
    static constexpr int windowTimeoutMs = 300000;

    static WebSignInService &instance();

    // Returns once the agreement step is over; the browser sign-in then runs on without being
    // waited for. A declined agreement opens nothing.
    QCoro::Task<> startWebSignIn();
    // True at once when accepted before; otherwise the welcome agreement's answer.
    QCoro::Task<bool> ensurePrivacyAgreement();
    QCoro::Task<> runWebSignIn();
    // Whether the sign-in completed. Every failure ends in the sign-in error policy.
    QCoro::Task<bool> authenticateInBrowser();
    // The web sign-in URL with the encrypted clientCode of a new attempt.
    [[nodiscard]] QString buildWebSignInUrl(const QString &schemeWord) const;
    // Checks the callback URL text and completes the sign-in with its token and type.
    QCoro::Task<> handleWebSignInCallback(QString callbackText);

private:
    WebSignInService() = default;
    bool m_windowOpen = false;
};

// startWebSignIn of the process's service, started without waiting; a failure ends in the log.
void startWebSignIn();

} // namespace app::account
