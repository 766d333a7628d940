#pragma once

#include "vendor-sim/backend/backendserver.h"
#include "vendor-sim/backend/testauthority.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// One stand-in backend on loopback for a whole test executable, trusted through the setting
// extraCaCertificates, with the app's context pointing at it. Everything lives in a temporary
// folder that the XDG variables point at.
class BackendFixture {
public:
    // Call first thing in main, before the QCoreApplication: the paths and the settings must be in
    // place before anything reads them. Answers the authority the settings trust, for other
    // stand-ins a test starts before the fixture.
    static vendorsim::TestAuthority prepareEnvironment();
    // Sets one key of the settings prepareEnvironment wrote; call before anything reads them.
    static void overrideSetting(const char *key, const QString &value);
    static BackendFixture &instance();

    vendorsim::BackendServer &server() { return *m_server; }
    [[nodiscard]] const vendorsim::TestAuthority &trustedAuthority() const { return m_trusted; }
    [[nodiscard]] const vendorsim::TestAuthority &untrustedAuthority() const { return m_untrusted; }
    [[nodiscard]] QString dataPath(const QString &name) const;

    // The connection kinds the connectivity check answers; "ethernet" unless a test changes it.
    static QStringList &connectionKinds();
    // Puts that connectivity check back in place of one a test installed: the machine's own
    // links (none but the loopback in a private network) decide nothing in a test.
    static void answerConnectionKinds();

    // Signs the demo account in locally (the stand-in knows its token).
    void signInDemoAccount(
        const QString &token = QString::fromLatin1(vendorsim::BackendServer::demoToken));

    // The app log's lines so far, with encrypted lines decrypted back to their text; `encrypted`
    // counts the lines that were written encrypted.
    QStringList logEntries(int *encrypted = nullptr) const;
    void clearLog() const;

private:
    BackendFixture();
    static void settleAtExit();
    std::unique_ptr<vendorsim::BackendServer> m_server;
    vendorsim::TestAuthority m_trusted;
    vendorsim::TestAuthority m_untrusted;
    QString m_logPath;
};
