#pragma once

#include "app/frame/appenums.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace app::account {

struct MfaCodeDialogConfig;

// The welcome agreement's two ways out, given to its view.
struct WelcomeAgreementActions {
    std::function<void()> onAgree;
    std::function<void()> onClose;
};

// What the session services need of the modules beside and above them, filled once at start-up by
// those modules; an unset hook is skipped (a view that is not installed shows nothing and
// answers "cancelled").
struct AccountHooks {
    // stopCore of the platform object: stops the running core through the service.
    std::function<QCoro::Task<>()> stopCore;
    // closePushChannel of the push websocket.
    std::function<void()> closePushChannel;
    // The analytics events "Login_success" and "Login_error" (email none but for the password
    // sign-in).
    std::function<void(LoginType loginType, const QString &startDate)> logLoginSuccessEvent;
    std::function<void(LoginType loginType, const QString &errorMsg, const QString &startDate,
                       const std::optional<QString> &email)>
        logLoginErrorEvent;

    // The sign-in's views. The welcome agreement is shown as a dialog tagged welcomeDialogTag;
    // the answer is the dialog's id.
    std::function<int(WelcomeAgreementActions actions)> showWelcomeAgreement;
    // The backend refused the user's country: a dialog whose only button ends the application.
    std::function<void()> showUnavailableRegionDialog;
    // The two-factor code dialog; true when a code was accepted, false when it was cancelled or
    // closed.
    std::function<QCoro::Task<bool>(MfaCodeDialogConfig config)> showMfaCodeDialog;
};

[[nodiscard]] AccountHooks &accountHooks();

inline constexpr char welcomeDialogTag[] = "welcomeDialog";

} // namespace app::account
