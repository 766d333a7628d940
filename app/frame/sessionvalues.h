#pragma once

#include <QHashFunctions>
#include <QString>

namespace app {

// The sign state of the session: "signIn", "signOut" or "offLine" (signed out by the backend or
// the push channel).
class SignState {
public:
    static SignState signIn() { return SignState(QStringLiteral("signIn")); }
    static SignState signOut() { return SignState(QStringLiteral("signOut")); }
    static SignState offLine() { return SignState(QStringLiteral("offLine")); }

    explicit SignState(QString state) : m_state(std::move(state)) {}
    SignState() : SignState(signOut()) {}

    [[nodiscard]] const QString &state() const { return m_state; }
    [[nodiscard]] QString text() const { return m_state; }

    bool operator==(const SignState &) const = default;
    friend size_t qHash(const SignState &value, size_t seed = 0) {
        return qHash(value.m_state, seed);
    }

private:
    QString m_state;
};

// Whether the session token is valid.
class TokenState {
public:
    constexpr explicit TokenState(bool valid = false) : m_valid(valid) {}
    [[nodiscard]] constexpr bool valid() const { return m_valid; }
    [[nodiscard]] QString text() const {
        return m_valid ? QStringLiteral("true") : QStringLiteral("false");
    }

    constexpr bool operator==(const TokenState &) const = default;
    friend size_t qHash(const TokenState &value, size_t seed = 0) {
        return qHash(value.m_valid, seed);
    }

private:
    bool m_valid;
};

// The state of the connection through the core.
class ConnectionState {
public:
    static constexpr int disconnected = 0;
    static constexpr int connecting = 1;
    static constexpr int connected = 2;
    static constexpr int disconnecting = 3;
    static constexpr int reloading = 4;

    constexpr explicit ConnectionState(int state = disconnected) : m_state(state) {}
    [[nodiscard]] constexpr int state() const { return m_state; }

    // The name the connection log lines use ("disconnect", "connecting", ...).
    [[nodiscard]] QString logName() const;

    constexpr bool operator==(const ConnectionState &) const = default;
    friend size_t qHash(const ConnectionState &value, size_t seed = 0) {
        return qHash(value.m_state, seed);
    }

private:
    int m_state;
};

} // namespace app
