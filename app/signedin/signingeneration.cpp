/*
 * Counts the times the sign state is reported as anything but signIn. The counter starts listening
 * at its first use.
 */
#include "app/signedin/signingeneration.h"

#include "app/frame/sessionstate.h"

namespace app::signedin {

namespace {

class SignInCount {
public:
    SignInCount() {
        m_listener = SessionState::instance().signState().listen([this](const SignState &state) {
            if (state != SignState::signIn())
                ++m_value;
        });
    }

    [[nodiscard]] quint64 value() const { return m_value; }

private:
    quint64 m_value = 0;
    ReactiveSubscription m_listener;
};

SignInCount &signInCount() {
    static SignInCount count;
    return count;
}

} // namespace

quint64 currentSignIn() {
    return signInCount().value();
}

bool signInHolds(quint64 signIn) {
    // Both tests matter: after a sign-out and new sign-in isSignedIn() is true again, but the
    // count has moved on.
    return isSignedIn() && signInCount().value() == signIn;
}

} // namespace app::signedin
