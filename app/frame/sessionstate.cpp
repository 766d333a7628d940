/*
 * Holds the rules that tie the sign state, the token state and backend error codes together.
 * Control runs through two listeners: a change of sign state sets the token state, and a token
 * that turns invalid during a session sets the sign state. Error codes only set one of the two
 * values and leave the rest to those listeners, so listenSessionState has to run first for a token
 * code to end a session.
 */
#include "app/frame/sessionstate.h"

#include "app/frame/applogger.h"
#include "app/frame/framehooks.h"

#include <QtGlobal>

namespace app {

namespace {

// Nobody awaits the clean-up: whatever goes wrong in it ends here, after a line in the log.
QCoro::Task<> runSignOutCleanupDetached(SessionState *state) {
    try {
        // The hook is copied into the coroutine, so replacing it while the clean-up is suspended
        // does not destroy the callable that is running. The state is held by pointer and must
        // outlive the clean-up.
        const auto cleanup = frameHooks().signOutCleanup;
        if (cleanup)
            co_await cleanup(*state);
    } catch (const std::exception &error) {
        writeInfoLog(QStringLiteral("signOutCleanup failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        writeInfoLog(QStringLiteral("signOutCleanup failed"));
    }
}

void showOfflineNotice() {
    // Without a registered dialog hook the notice is skipped, and the caller still goes on to
    // clean up and invalidate the token.
    const auto &show = frameHooks().showNoticeDialog;
    if (!show)
        return;
    NoticeDialogRequest request;
    request.content = translateKey(QStringLiteral("offline"));
    request.title = translateKey(QStringLiteral("warn"));
    // The notice's button closes the notice itself; a handler closing once more would take the
    // next dialog or the loading overlay with it.
    show(std::move(request));
}

} // namespace

SessionState &SessionState::instance() {
    static SessionState state;
    return state;
}

bool SessionState::isSignedIn() const {
    return m_signState.value() == SignState::signIn();
}

// Not the negation of isSignedIn: SignState can be built from any text, and for an unknown one
// both return false.
bool SessionState::isSignedOut() const {
    const SignState &state = m_signState.value();
    return state == SignState::signOut() || state == SignState::offLine();
}

// Only the value 2 counts, so during a reload (4) this is false.
bool SessionState::isConnected() const {
    return m_connectionState.value().state() == ConnectionState::connected;
}

bool SessionState::isReloading() const {
    return m_connectionState.value().state() == ConnectionState::reloading;
}

void SessionState::listenSessionState() {
    // A second registration would run every clean-up twice.
    if (!m_listeners.empty())
        return;
    m_listeners.push_back(m_signState.listen([this](const SignState &state) {
        writeInfoLog(QStringLiteral("signStateChanged, state:") + state.text());
        if (state == SignState::signIn()) {
            m_tokenState = TokenState(true);
            return;
        }
        if (state == SignState::offLine())
            showOfflineNotice();
        // The task starts at once and runs to its first suspension before the next line, so that
        // part of the clean-up still sees the old token state.
        runSignOutCleanupDetached(this);
        m_tokenState = TokenState(false);
    }));
    m_listeners.push_back(m_tokenState.listen([this](const TokenState &token) {
        writeInfoLog(QStringLiteral("tokenStateChanged, state:") + token.text());
        // The isSignedIn check ends the loop between the listeners and keeps "offLine" from being
        // overwritten with "signOut" when the sign listener invalidates the token.
        if (!token.valid() && isSignedIn())
            m_signState = SignState::signOut();
    }));
}

void applyBackendErrorCode(const QString &code, SessionState &state) {
    static const QStringList tokenCodes = {
        QStringLiteral("BLACK_TOKEN"),         QStringLiteral("ERR_TOKEN_EXPIRED"),
        QStringLiteral("ERR_INVALID_TOKEN"),   QStringLiteral("ERR_ABNORMAL_TOKEN"),
        QStringLiteral("ERR_TOKEN_NOT_EXIST"),
    };
    // Matching is exact and case-sensitive. For example, "BLACK_TOKEN" while signed in invalidates
    // the token, whose listener then sets "signOut", which starts the clean-up.
    if (tokenCodes.contains(code))
        state.tokenState() = TokenState(false);
    else if (code == QLatin1String("PWD_HAS_MODIFIED"))
        state.signState() = SignState::signOut();
}

} // namespace app
