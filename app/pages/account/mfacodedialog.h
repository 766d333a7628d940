#pragma once

#include "app/account/mfacheck.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace app::accountpages {

// The screen state of the two-factor code dialog: the code typed so far, the status line (an
// error text, or the check running) and the dialog's actions.
class MfaCodeDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the two-factor dialog's launcher")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString qrUrl READ qrUrl CONSTANT)
    Q_PROPERTY(int qrKind READ qrKind CONSTANT)
    Q_PROPERTY(QString prompt READ prompt CONSTANT)
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY statusChanged)
    Q_PROPERTY(bool verifying READ verifying NOTIFY statusChanged)

public:
    static constexpr int codeLength = 6;
    static constexpr int errorShownMs = 4000;

    // What the QR block shows.
    enum QrKind { NoQrCode, QrImage, DrawnQrCode, UnknownQrCode };
    Q_ENUM(QrKind)

    explicit MfaCodeDialogState(account::MfaCodeDialogConfig config, QObject *parent = nullptr);

    [[nodiscard]] QString title() const { return m_config.title; }
    [[nodiscard]] QString description() const { return m_config.description.value_or(QString()); }
    [[nodiscard]] QString qrUrl() const { return m_config.qrUrl.value_or(QString()); }
    [[nodiscard]] int qrKind() const;
    [[nodiscard]] QString prompt() const { return m_config.prompt.value_or(QString()); }
    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] const QString &errorText() const { return m_errorText; }
    [[nodiscard]] bool verifying() const { return m_verifying; }

    // The input's text: only its digits count, at most six; the sixth runs the confirm action.
    Q_INVOKABLE void setCode(const QString &typed);
    // confirm: checks six digits with the dialog's callback; anything else only shakes the status
    // line.
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel();
    // The secret to the clipboard (the QR address without one), then the toast "copySuccess".
    Q_INVOKABLE void copySecret();

    // Answered once: true after an accepted code, false after cancel.
    [[nodiscard]] std::optional<bool> answer() const { return m_answer; }
    // Runs once with the answer.
    void setOnAnswered(std::function<void(bool)> onAnswered) {
        m_onAnswered = std::move(onAnswered);
    }

Q_SIGNALS:
    void codeChanged();
    void statusChanged();
    void shakeRequested();

private:
    void setVerifying(bool verifying);
    void showError(const QString &text);
    void finish(bool accepted);
    static QCoro::Task<> checkCode(QPointer<MfaCodeDialogState> state, QString code);

    account::MfaCodeDialogConfig m_config;
    QString m_code;
    QString m_errorText;
    bool m_verifying = false;
    // Each error restarts the one clearing: an older error's clearing sees a newer generation and
    // leaves the text.
    int m_errorGeneration = 0;
    std::optional<bool> m_answer;
    std::function<void(bool)> m_onAnswered;
};

// Shows the two-factor code dialog and answers whether a code was accepted. Cancelled, or closed
// with the back key or Escape, it answers false and 250 ms later shows "mfaDialogCancelTip" for
// 2 s. A tap outside does not close it.
QCoro::Task<bool> showMfaCodeDialog(account::MfaCodeDialogConfig config);

} // namespace app::accountpages
