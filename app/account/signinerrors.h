#pragma once

#include <QString>

#include <stdexcept>

namespace app::account {

// An internal failure of a sign-in step: the user sees "signFailed", the message goes to the log.
class SignInFailure : public std::runtime_error {
public:
    explicit SignInFailure(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}

    [[nodiscard]] const QString &message() const { return m_message; }

private:
    QString m_message;
};

} // namespace app::account
