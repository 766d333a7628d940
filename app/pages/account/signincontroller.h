#pragma once

#include "app/frame/pagecontroller.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace app::accountpages {

// The controller of "/signIn": the e-mail and password form, its validation, the agreement and
// the remember switch, and the password sign-in.
class SignInController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(QString email READ email NOTIFY formChanged)
    Q_PROPERTY(QString password READ password NOTIFY formChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY formChanged)
    Q_PROPERTY(bool formValid READ formValid NOTIFY formChanged)
    Q_PROPERTY(bool agreed READ agreed NOTIFY agreedChanged)
    Q_PROPERTY(bool remember READ remember NOTIFY rememberChanged)
    Q_PROPERTY(bool passwordVisible READ passwordVisible NOTIFY passwordVisibleChanged)

public:
    // `remember`: the stored "remember_key".
    explicit SignInController(bool remember, QObject *parent = nullptr);

    [[nodiscard]] const QString &email() const { return m_email; }
    [[nodiscard]] const QString &password() const { return m_password; }
    [[nodiscard]] const QString &errorText() const { return m_errorText; }
    [[nodiscard]] bool formValid() const { return m_formValid; }
    [[nodiscard]] bool agreed() const { return m_agreed; }
    [[nodiscard]] bool remember() const { return m_remember; }
    [[nodiscard]] bool passwordVisible() const { return m_passwordVisible; }

    // Each change of a field validates the form.
    Q_INVOKABLE void setEmail(const QString &email);
    Q_INVOKABLE void setPassword(const QString &password);
    Q_INVOKABLE void setAgreed(bool agreed);
    Q_INVOKABLE void setRemember(bool remember);
    Q_INVOKABLE void togglePasswordVisible();
    // The sign-in button: without the agreement only the toast "clickAgree".
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void openForgotPassword();
    // Replaces this page, so back does not return to it.
    Q_INVOKABLE void openSignUp();

    // The first failing check sets its translated error and makes the form invalid.
    void validateSignInForm();
    // With the remember flag on, the stored e-mail and password fill the form.
    void restoreRememberedCredentials();

    void onInit() override;
    // The ready hook fills the form.
    void onReady() override;

Q_SIGNALS:
    void formChanged();
    void agreedChanged();
    void rememberChanged();
    void passwordVisibleChanged();

private:
    QString m_email;
    QString m_password;
    QString m_errorText;
    bool m_formValid = false;
    bool m_agreed = false;
    bool m_remember = false;
    bool m_passwordVisible = false;
};

// The controller of "/signConfirm"; both of its buttons only close the page.
class SignConfirmController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")

public:
    using BasePageController::BasePageController;
    void onInit() override;
    Q_INVOKABLE void close();
};

} // namespace app::accountpages
