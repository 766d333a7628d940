#pragma once

#include "app/frame/pagecontroller.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <memory>

namespace app::connection {
class TimerHandle;
}

namespace app::accountpages {

// The controller of "/forgetPassword": the password reset in steps on one screen (e-mail, code,
// new password, result) and the countdown that closes the page after the result.
class ForgotPasswordController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(QString step READ step NOTIFY stepChanged)
    Q_PROPERTY(QString stepIcon READ stepIcon NOTIFY stepChanged)
    Q_PROPERTY(QString stepText READ stepText NOTIFY stepChanged)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY buttonTextChanged)
    Q_PROPERTY(QString email READ email NOTIFY formChanged)
    Q_PROPERTY(QString code READ code NOTIFY formChanged)
    Q_PROPERTY(QString newPassword READ newPassword NOTIFY formChanged)
    Q_PROPERTY(QString confirmation READ confirmation NOTIFY formChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY formChanged)
    Q_PROPERTY(bool formValid READ formValid NOTIFY formChanged)
    Q_PROPERTY(bool newPasswordObscured READ newPasswordObscured NOTIFY obscuredChanged)
    Q_PROPERTY(bool confirmationObscured READ confirmationObscured NOTIFY obscuredChanged)
    Q_PROPERTY(int countdown READ countdown NOTIFY buttonTextChanged)

public:
    // Seconds from the result until the page closes by itself.
    static constexpr int returnLength = 3;

    explicit ForgotPasswordController(QObject *parent = nullptr);
    ~ForgotPasswordController() override;

    [[nodiscard]] const QString &step() const { return m_step; }
    [[nodiscard]] QString stepIcon() const;
    [[nodiscard]] QString stepText() const;
    [[nodiscard]] const QString &buttonText() const { return m_buttonText; }
    [[nodiscard]] const QString &email() const { return m_email; }
    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] const QString &newPassword() const { return m_newPassword; }
    [[nodiscard]] const QString &confirmation() const { return m_confirmation; }
    [[nodiscard]] const QString &errorText() const { return m_errorText; }
    [[nodiscard]] bool formValid() const { return m_formValid; }
    [[nodiscard]] bool newPasswordObscured() const { return m_newPasswordObscured; }
    [[nodiscard]] bool confirmationObscured() const { return m_confirmationObscured; }
    [[nodiscard]] int countdown() const { return m_countdown; }

    // Each change of a shown field validates the current step.
    Q_INVOKABLE void setEmail(const QString &email);
    Q_INVOKABLE void setCode(const QString &code);
    Q_INVOKABLE void setNewPassword(const QString &password);
    Q_INVOKABLE void setConfirmation(const QString &password);
    Q_INVOKABLE void toggleNewPasswordObscured();
    Q_INVOKABLE void toggleConfirmationObscured();
    // The main button runs the current step's action.
    Q_INVOKABLE void pressMainButton();
    // Under the button: "cancel" on the e-mail step, "send again" on the code step.
    Q_INVOKABLE void pressBottomLink();

    void validateResetStep();
    // The step actions.
    void submitEmailStep();
    void submitCodeStep();
    void submitPasswordStep();
    void onResetSucceeded();
    void onResetFailed(const QString &message);
    // One second of the return countdown.
    void onReturnTick();

    // The start hook builds the table of step actions.
    void onInit() override;
    // The countdown never outlives the page.
    void onClose() override;

Q_SIGNALS:
    void stepChanged();
    void buttonTextChanged();
    void formChanged();
    void obscuredChanged();

private:
    void setStep(const QString &step);
    void setButtonText(const QString &text);
    void startReturnCountdown();
    [[nodiscard]] QString returnButtonText() const;

    QString m_step;
    QString m_buttonText;
    QString m_email;
    QString m_code;
    QString m_newPassword;
    QString m_confirmation;
    QString m_errorText;
    bool m_formValid = false;
    bool m_newPasswordObscured = true;
    bool m_confirmationObscured = true;
    int m_countdown = returnLength;
    std::map<QString, QString> m_stepTexts;
    std::map<QString, std::function<void()>> m_stepActions;
    std::unique_ptr<connection::TimerHandle> m_returnTimer;
};

} // namespace app::accountpages
