#pragma once

#include "app/frame/pagecontroller.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace app::accountpages {

// True unless the current account says it has no password yet (no account, or no such field,
// counts as having one).
[[nodiscard]] bool hasPassword();

// The user signs out: the sign state becomes signOut (its listeners clean the session up) and the
// browser sign-in is no longer pending.
void markSignedOut();

// Signs this device's session out at the backend, behind the loading overlay; `onSuccess` runs
// after a success, a failure shows the backend's message. True on success.
QCoro::Task<bool> logout(std::function<void()> onSuccess);

// A password change ended the session: the user signs in again in the browser once the session
// clean-up is over, so the clean-up cannot wipe the new session.
void onPasswordChanged();
// The account is gone: signed out and back on the main page.
void onAccountDeleted();
// The account-deletion policy of the product's web site, in the external browser.
void openDeletePolicy();

// The first set password's request; shows the backend's message on failure.
QCoro::Task<bool> postInitPassword(QString password);

// The form check shared by the password pages: the translation key of the first failing check,
// or "" when the form is valid. Without `oldPassword` the current password is not asked.
[[nodiscard]] QString passwordFormError(const std::optional<QString> &oldPassword,
                                        const QString &newPassword, const QString &confirmation);

class AccountState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by AccountController")
    Q_PROPERTY(QString email READ email CONSTANT)
    // null, true or false; with null neither password row shows.
    Q_PROPERTY(QVariant hasPassword READ hasPasswordValue NOTIFY hasPasswordChanged)

public:
    AccountState(QString email, std::optional<bool> hasPassword, QObject *parent = nullptr);

    [[nodiscard]] const QString &email() const { return m_email; }
    [[nodiscard]] std::optional<bool> hasPassword() const { return m_hasPassword; }
    [[nodiscard]] QVariant hasPasswordValue() const;
    void setHasPassword(std::optional<bool> value);

Q_SIGNALS:
    void hasPasswordChanged();

private:
    QString m_email;
    std::optional<bool> m_hasPassword;
};

// The controller of "/account".
class AccountController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(app::accountpages::AccountState *state READ state CONSTANT)
    // Follow the current account while the page is open.
    Q_PROPERTY(bool business READ business NOTIFY accountChanged)
    Q_PROPERTY(QString companyName READ companyName NOTIFY accountChanged)

public:
    AccountController(QString email, std::optional<bool> hasPassword, QObject *parent = nullptr);

    [[nodiscard]] AccountState *state() const { return m_state; }
    [[nodiscard]] bool business() const;
    [[nodiscard]] QString companyName() const;

    Q_INVOKABLE void openDevices();
    Q_INVOKABLE void openChangePassword();
    // Opens "/setPassword" and reads the password flag again when it closes.
    Q_INVOKABLE void openSetPassword();
    Q_INVOKABLE void openDeleteAccount();
    Q_INVOKABLE void signOut();

    void onInit() override;

Q_SIGNALS:
    void accountChanged();

private:
    AccountState *m_state;
};

// The form of the password pages: the fields, the error line and the confirm button's state.
class PasswordForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by a password page's controller")
    Q_PROPERTY(QString oldPassword READ oldPassword NOTIFY changed)
    Q_PROPERTY(QString newPassword READ newPassword NOTIFY changed)
    Q_PROPERTY(QString confirmation READ confirmation NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool formValid READ formValid NOTIFY changed)

public:
    // `asksOldPassword`: the change page's form.
    explicit PasswordForm(bool asksOldPassword, QObject *parent = nullptr);

    [[nodiscard]] const QString &oldPassword() const { return m_old; }
    [[nodiscard]] const QString &newPassword() const { return m_new; }
    [[nodiscard]] const QString &confirmation() const { return m_confirmation; }
    [[nodiscard]] const QString &errorText() const { return m_errorText; }
    [[nodiscard]] bool formValid() const { return m_formValid; }

    // Every change validates the form.
    Q_INVOKABLE void setOldPassword(const QString &text);
    Q_INVOKABLE void setNewPassword(const QString &text);
    Q_INVOKABLE void setConfirmation(const QString &text);
    void validate();

Q_SIGNALS:
    void changed();

private:
    bool m_asksOld;
    QString m_old;
    QString m_new;
    QString m_confirmation;
    QString m_errorText;
    bool m_formValid = false;
};

// The controller of "/changePassword".
class ChangePasswordController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(app::accountpages::PasswordForm *form READ form CONSTANT)

public:
    explicit ChangePasswordController(QObject *parent = nullptr);

    [[nodiscard]] PasswordForm *form() const { return m_form; }
    // Sends the change; a success ends the session.
    Q_INVOKABLE void submit();
    QCoro::Task<bool> submitChangePassword();

    void onInit() override;

private:
    PasswordForm *m_form;
};

// The controller of "/setPassword"; it writes no open or close lines.
class SetPasswordController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(app::accountpages::PasswordForm *form READ form CONSTANT)

public:
    explicit SetPasswordController(QObject *parent = nullptr);

    [[nodiscard]] PasswordForm *form() const { return m_form; }
    // Sets the first password, reloads the account and goes back.
    Q_INVOKABLE void submit();
    QCoro::Task<bool> submitSetPassword();

private:
    PasswordForm *m_form;
};

// The controller of "/deleteAccount".
class DeleteAccountController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(bool agreed READ agreed NOTIFY agreedChanged)

public:
    explicit DeleteAccountController(QObject *parent = nullptr);

    [[nodiscard]] bool agreed() const { return m_agreed; }
    // An empty value counts as not agreed.
    Q_INVOKABLE void setAgreed(const QVariant &value);
    Q_INVOKABLE void openDeletePolicy();
    // Without the agreement only a toast; else the confirmation, then the deletion.
    Q_INVOKABLE void confirm();
    QCoro::Task<> confirmDeleteAccount();

    void onInit() override;

Q_SIGNALS:
    void agreedChanged();

private:
    bool m_agreed = false;
};

// The deletion's confirmation: true for its confirm button; its cancel button and the back
// action answer false.
QCoro::Task<bool> askDeleteAccountConfirmation();

} // namespace app::accountpages
