/*
 * Asks for a code in a dialog and answers whether it was accepted. showMfaCodeDialog creates the
 * state object, hands it to the QML view and waits until the dialog closes. Meanwhile typed text
 * goes to setCode, a full code starts checkCode through confirm, and an accepted check or a cancel
 * ends in finish, whose callback closes the dialog. A refusal shows its text for a while and
 * leaves the dialog open for another try.
 */
#include "app/pages/account/mfacodedialog.h"

#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>

namespace app::accountpages {

namespace {

const QUrl dialogView(QStringLiteral("qrc:/qt/qml/App/Pages/Account/qml/MfaCodeDialog.qml"));

constexpr int cancelToastDelayMs = 250;
constexpr int cancelToastMs = 2000;

} // namespace

MfaCodeDialogState::MfaCodeDialogState(account::MfaCodeDialogConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config)) {}

// Only the start of the text decides, and case counts; "http" covers "https" as well.
int MfaCodeDialogState::qrKind() const {
    const QString url = qrUrl();
    if (url.isEmpty())
        return NoQrCode;
    if (url.startsWith(QLatin1String("http")))
        return QrImage;
    if (url.startsWith(QLatin1String("otpauth")))
        return DrawnQrCode;
    return UnknownQrCode;
}

void MfaCodeDialogState::setCode(const QString &typed) {
    QString digits;
    for (const QChar c : typed) {
        // Keeps ASCII digits alone and drops those beyond codeLength, so "1-2a" becomes "12". If
        // nothing but ignored characters was added, the code is unchanged and no signal goes out.
        if (c >= u'0' && c <= u'9' && digits.size() < codeLength)
            digits.append(c);
    }
    if (digits == m_code)
        return;
    m_code = digits;
    Q_EMIT codeChanged();
    if (m_code.size() == codeLength)
        confirm();
}

void MfaCodeDialogState::confirm() {
    // After an answer nothing more happens, and during a running check another press only shakes
    // the dialog, so two checks never overlap.
    if (m_answer)
        return;
    if (m_verifying) {
        Q_EMIT shakeRequested();
        return;
    }
    if (m_code.size() != codeLength) {
        m_errorText.clear();
        setVerifying(false);
        Q_EMIT statusChanged();
        Q_EMIT shakeRequested();
        return;
    }
    // Cleared before setVerifying, whose statusChanged then announces both changes at once.
    m_errorText.clear();
    setVerifying(true);
    startDetached(checkCode(QPointer<MfaCodeDialogState>(this), m_code),
                  QStringLiteral("confirmMfaCode"));
}

QCoro::Task<> MfaCodeDialogState::checkCode(QPointer<MfaCodeDialogState> state, QString code) {
    // An empty optional means the code was accepted. Starting with the network text makes a
    // missing verify function and a throw count as refusals.
    std::optional<QString> refusal = translateKey(QStringLiteral("mfaNetworkErrorTip"));
    // The local copy keeps the function alive across the co_await even if the state is deleted
    // meanwhile.
    if (const account::MfaCodeCheck verify = state->m_config.verify) {
        try {
            refusal = co_await verify(code);
        } catch (const std::exception &) {
            // The check answers texts; a throw is no answer either.
        }
    }
    if (!state)
        co_return;
    if (!refusal) {
        state->setVerifying(false);
        state->finish(true);
        co_return;
    }
    // The refused digits go, so that the next code can be typed at once.
    state->m_code.clear();
    Q_EMIT state->codeChanged();
    state->showError(*refusal);
}

void MfaCodeDialogState::cancel() {
    finish(false);
}

void MfaCodeDialogState::copySecret() {
    // Without a secret the QR code's address is copied, and without either an empty text.
    const QString text = m_config.secret.value_or(m_config.qrUrl.value_or(QString()));
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        application->clipboard()->setText(text);
    DialogHelper::showToast(translateKey(QStringLiteral("copySuccess")), ToastPosition::bottom);
}

void MfaCodeDialogState::setVerifying(bool verifying) {
    if (m_verifying == verifying)
        return;
    m_verifying = verifying;
    Q_EMIT statusChanged();
}

void MfaCodeDialogState::showError(const QString &text) {
    m_errorText = text;
    // Set directly instead of through setVerifying, so that one statusChanged covers the text and
    // the flag.
    m_verifying = false;
    Q_EMIT statusChanged();
    Q_EMIT shakeRequested();
    // Ties the timer to this error. If a second error raises the count from 1 to 2 before the
    // first timer ends, that timer finds 2 instead of 1 and leaves the newer text for its full
    // time.
    const int generation = ++m_errorGeneration;
    DialogService::instance().runAfter(errorShownMs, this, [this, generation] {
        if (generation != m_errorGeneration || m_errorText.isEmpty())
            return;
        m_errorText.clear();
        Q_EMIT statusChanged();
    });
}

void MfaCodeDialogState::finish(bool accepted) {
    if (m_answer)
        return;
    // The first answer stands. It is stored before the callback closes the dialog, because
    // showMfaCodeDialog reads it once the dialog is closed.
    m_answer = accepted;
    if (m_onAnswered)
        m_onAnswered(accepted);
}

QCoro::Task<bool> showMfaCodeDialog(account::MfaCodeDialogConfig config) {
    auto &service = DialogService::instance();
    auto *state = new MfaCodeDialogState(std::move(config));
    // The state has no parent, so it lives until the deleteLater below; this keeps the QML engine
    // from deleting it earlier.
    QQmlEngine::setObjectOwnership(state, QQmlEngine::CppOwnership);

    DialogOptions options;
    options.kind = QStringLiteral("custom");
    options.source = dialogView;
    options.properties.insert(QStringLiteral("dialogState"), QVariant::fromValue<QObject *>(state));
    options.closesOnScrimTap = false;
    // The back key and Escape close it as its cancel does.
    options.closesOnBack = true;
    const int id = service.showDialog(std::move(options));
    // Set only now because the callback needs the id that showDialog returned.
    state->setOnAnswered([id](bool) { DialogService::instance().closeDialog(id); });

    co_await service.waitUntilClosed(id);
    // A dialog closed by the back key has no stored answer, which counts as a cancel.
    const bool accepted = state->answer().value_or(false);
    // The view goes with the dialog; a check still running finds the state gone.
    state->deleteLater();
    if (!accepted) {
        service.runAfter(cancelToastDelayMs, &service, [] {
            DialogHelper::showToast(translateKey(QStringLiteral("mfaDialogCancelTip")),
                                    ToastPosition::center, cancelToastMs);
        });
    }
    co_return accepted;
}

} // namespace app::accountpages
