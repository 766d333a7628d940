#pragma once

#include "app/frame/pagecontroller.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace app::connection {
class TimerHandle;
}

namespace app::accountpages {

// The controller of "/signUp": e-mail, mailed code and password, the resend countdown of the
// code button, the agreement and the registration.
class SignUpController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(QString email READ email NOTIFY formChanged)
    Q_PROPERTY(QString code READ code NOTIFY formChanged)
    Q_PROPERTY(QString password READ password NOTIFY formChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY formChanged)
    Q_PROPERTY(bool formValid READ formValid NOTIFY formChanged)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY formChanged)
    Q_PROPERTY(bool agreed READ agreed NOTIFY agreedChanged)
    Q_PROPERTY(bool counting READ counting NOTIFY countdownChanged)
    Q_PROPERTY(int countdown READ countdown NOTIFY countdownChanged)
    Q_PROPERTY(bool passwordVisible READ passwordVisible NOTIFY passwordVisibleChanged)

public:
    // Seconds until a code can be asked for again.
    static constexpr int resendLength = 60;

    explicit SignUpController(QObject *parent = nullptr);
    ~SignUpController() override;

    [[nodiscard]] const QString &email() const { return m_email; }
    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] const QString &password() const { return m_password; }
    [[nodiscard]] const QString &errorText() const { return m_errorText; }
    [[nodiscard]] bool formValid() const { return m_formValid; }
    [[nodiscard]] bool sendEnabled() const { return m_sendEnabled; }
    [[nodiscard]] bool agreed() const { return m_agreed; }
    [[nodiscard]] bool counting() const { return m_counting; }
    [[nodiscard]] int countdown() const { return m_countdown; }
    [[nodiscard]] bool passwordVisible() const { return m_passwordVisible; }

    // Each change of a text validates the form; the agreement does not.
    Q_INVOKABLE void setEmail(const QString &email);
    Q_INVOKABLE void setCode(const QString &code);
    Q_INVOKABLE void setPassword(const QString &password);
    Q_INVOKABLE void setAgreed(bool agreed);
    Q_INVOKABLE void togglePasswordVisible();
    // The code button: mails a code to the e-mail and, once sent, counts down to the next one.
    Q_INVOKABLE void sendCode();
    // The sign-up button: without the agreement only the toast "clickAgree".
    Q_INVOKABLE void signUp();
    // Replaces this page, so back does not return to it.
    Q_INVOKABLE void openSignIn();

    // The code button follows the e-mail whatever else fails; then the first failing check sets
    // its translated error and makes the form invalid.
    void validateSignUpForm();
    void onSignUpCodeSent();
    void onSignUpSuccess();
    // One second of the resend countdown.
    void onResendTick();

    void onInit() override;
    // The countdown never outlives the page.
    void onClose() override;

Q_SIGNALS:
    void formChanged();
    void agreedChanged();
    void countdownChanged();
    void passwordVisibleChanged();

private:
    void startResendCountdown();

    QString m_email;
    QString m_code;
    QString m_password;
    QString m_errorText;
    bool m_formValid = false;
    bool m_sendEnabled = false;
    bool m_agreed = false;
    bool m_counting = false;
    int m_countdown = resendLength;
    bool m_passwordVisible = false;
    std::unique_ptr<connection::TimerHandle> m_resendTimer;
};

} // namespace app::accountpages
