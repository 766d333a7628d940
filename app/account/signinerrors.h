#pragma once

#include <QString>

#include <stdexcept>

namespace app::account {

// The failures of a sign-in step. They differ only in what the sign-in error policy shows.
class SignInError : public std::runtime_error {
public:
    explicit SignInError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}

    [[nodiscard]] const QString &message() const { return m_message; }

private:
    QString m_message;
};

// An internal failure: the user sees "signFailed", the message goes to the log.
class SignInFailure : public SignInError {
public:
    using SignInError::SignInError;
};

// The backend refused the request: its message is shown to the user.
class SignInRejected : public SignInError {
public:
    using SignInError::SignInError;
};

// The backend refused the user's region; the unavailable-region dialog already shows, so nothing
// else is shown.
class SignInRegionBlocked : public SignInError {
public:
    using SignInError::SignInError;
};

} // namespace app::account
