#pragma once

#include "app/frame/appenums.h"
#include "app/frame/reactive.h"
#include "app/frame/sessionvalues.h"

#include <QString>

#include <vector>

namespace app {

// The process-wide session state that views observe and the features set.
class SessionState {
public:
    SessionState() = default;

    static SessionState &instance();

    [[nodiscard]] Reactive<bool> &hasUnreadTicketReply() { return m_hasUnreadTicketReply; }
    [[nodiscard]] Reactive<bool> &webSignInPending() { return m_webSignInPending; }
    [[nodiscard]] Reactive<bool> &windowFocused() { return m_windowFocused; }
    [[nodiscard]] Reactive<SignState> &signState() { return m_signState; }
    [[nodiscard]] Reactive<TokenState> &tokenState() { return m_tokenState; }
    [[nodiscard]] Reactive<ConnectionState> &connectionState() { return m_connectionState; }
    [[nodiscard]] Reactive<ConnectType> &connectType() { return m_connectType; }
    [[nodiscard]] Reactive<bool> &rulesReloadNeeded() { return m_rulesReloadNeeded; }

    [[nodiscard]] bool isSignedIn() const;
    [[nodiscard]] bool isSignedOut() const;
    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] bool isReloading() const;

    // Registers the listeners that keep the sign state and the token state consistent: a sign-in
    // makes the token valid; any other sign state starts the sign-out clean-up (after the offline
    // notice for "offLine") and invalidates the token; an invalid token while signed in signs out.
    // Called before the stored account is restored; later calls change nothing.
    void listenSessionState();

private:
    Reactive<bool> m_hasUnreadTicketReply{false};
    Reactive<bool> m_webSignInPending{false};
    Reactive<bool> m_windowFocused{true};
    Reactive<SignState> m_signState{SignState::signOut()};
    Reactive<TokenState> m_tokenState{TokenState(false)};
    Reactive<ConnectionState> m_connectionState{ConnectionState(ConnectionState::disconnected)};
    Reactive<ConnectType> m_connectType{ConnectType::smart};
    Reactive<bool> m_rulesReloadNeeded{false};
    std::vector<ReactiveSubscription> m_listeners;
};

[[nodiscard]] inline bool isSignedIn() {
    return SessionState::instance().isSignedIn();
}
[[nodiscard]] inline bool isSignedOut() {
    return SessionState::instance().isSignedOut();
}

// Maps a backend reply code onto the session: the token codes invalidate the token, a changed
// password signs out, any other code changes nothing.
void applyBackendErrorCode(const QString &code, SessionState &state = SessionState::instance());

} // namespace app
