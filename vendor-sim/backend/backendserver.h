#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QSslServer;
class QSslSocket;
class QTcpServer;

namespace vendorsim {

// One part of a multipart body as the journal keeps it.
struct ReceivedPart {
    QString name;
    QString fileName;
    QByteArray contentType;
    QByteArray content;
};

// A request as the stand-in received it.
struct JournalEntry {
    QByteArray method;
    QString path;
    QString query; // as sent, still percent-encoded
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QList<ReceivedPart> parts;
    // The client's address and port as the socket saw them; requests on one kept connection
    // share the port.
    QHostAddress peerAddress;
    quint16 peerPort = 0;

    // The first header of that name (case-insensitive), or none.
    [[nodiscard]] std::optional<QByteArray> header(const QByteArray &name) const;
    // The decoded value of a query key, or none.
    [[nodiscard]] std::optional<QString> queryValue(const QString &key) const;
    [[nodiscard]] QStringList partNames() const;
};

// What the stand-in does instead of, or on top of, the endpoint's own answer.
struct Fault {
    std::chrono::milliseconds delay{0};
    // Headers announcing a body that never comes.
    bool stallAfterHeaders = false;
    // Closes the connection without an answer.
    bool dropConnection = false;
    // Replaces the endpoint's answer.
    std::optional<int> status;
    std::optional<QByteArray> body;
    QByteArray contentType = "application/json";
    // Further headers of the replacing answer, such as the Location of a redirect.
    QList<std::pair<QByteArray, QByteArray>> headers;
    // A JSON body of exactly this many bytes ({"data":"xx...x"}) in place of `body`, made as the
    // socket drains, so that the stand-in never holds it whole.
    std::optional<qint64> streamedBodyBytes;
    // Without a Content-Length the body ends only when the connection closes.
    bool announceLength = true;
    // Sends this many bytes of the body, then nothing more while the connection stays open.
    std::optional<qint64> stallAfterBodyBytes;
    // How many requests the fault applies to; -1 for all.
    int times = -1;

    // An error reply carrying the backend's envelope.
    static Fault errorReply(int status, const QString &code, const QString &message);
    // A reply with exactly this status and body.
    static Fault reply(int status, QByteArray body);
    // A successful envelope around `data`, whatever the endpoint would have answered.
    static Fault successEnvelope(const nlohmann::ordered_json &data);
    static Fault htmlErrorPage(int status = 500);
    static Fault nonJsonBody();
    // A 302 (or `status`) to `location`.
    static Fault redirectTo(const QUrl &location, int status = 302);
    // A 200 reply whose JSON body is `depth` arrays, each inside the next.
    static Fault nestedArrays(int depth);
    // A 200 reply with a JSON body of `bytes` bytes, streamed.
    static Fault streamedBody(qint64 bytes, bool announceLength = true);
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
};

// How an account's sign-in asks for a one-time code: not at all, with the secret bound to an
// authenticator app already, or with the secret still to be bound.
enum class MfaMode { off, bound, unbound };

// The stand-in's accounts and what belongs to them.
struct BackendAccount {
    // The plain password; the client sends it encrypted with the configured key.
    QString password;
    MfaMode mfaMode = MfaMode::off;
    // Base32.
    QString totpSecret;
    // Answered as qrCode_url of an unbound account instead of its otpauth URI (an image address,
    // or anything else a test wants the client to meet).
    std::optional<QString> qrCodeUrl;
    nlohmann::ordered_json info; // the AccountInfo record the backend hands out
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    nlohmann::ordered_json customRules = nlohmann::ordered_json::array();
    qint64 customRulesVersion = 1;
    nlohmann::ordered_json tickets = nlohmann::ordered_json::array();
    std::map<qint64, nlohmann::ordered_json> ticketReplies;
    bool hasUnreadReply = false;
    std::map<QString, bool> acceleratedApps;
};

// The backend: the REST API over HTTPS, served from in-memory state (kept in a state folder when
// one is given), with fault knobs and a journal. Test and demo equipment; the application never
// links it.
class BackendServer : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString certificatePath;
        QString privateKeyPath;
        // The application's configured AES key and initialisation vector; the encrypted replies
        // use the rules key derived from the key and the account's uuid.
        QByteArray aesKey;
        QByteArray aesIv;
        QHostAddress address = QHostAddress::LocalHost;
        quint16 port = 0;
        // The folder the accounts, sessions and everything that belongs to them are kept in:
        // read at construction, written as they change. Empty: they live in memory only.
        QString stateDir;
    };

    static constexpr const char *apiPrefix = "/vantoClient/api";
    static constexpr const char *demoEmail = "demo@plimox.test";
    static constexpr const char *demoPassword = "demo-password-1";
    static constexpr const char *demoUuid = "8d7c2f4e-1b3a-4c5d-9e6f-0a1b2c3d4e5f";
    static constexpr const char *demoToken = "demo-session-token";
    // The demo account's two-factor sign-in is bound to this secret.
    static constexpr const char *demoTotpSecret = "PLIMOXDEMOSECRETKEY2345ABCDEFGHI";
    static constexpr const char *businessEmail = "ops@plimox-company.test";
    static constexpr const char *businessToken = "business-session-token";
    // An account without a password (pwdIsNull true) and its session.
    static constexpr const char *socialEmail = "social@plimox.test";
    static constexpr const char *socialToken = "social-session-token";
    // The web sign-in page, outside the API prefix, and what it hands the client: a redirect to
    // the callback "vantoqor://auth/callback?token=<base token>&type=<flag>".
    static constexpr const char *webSignInPath = "/auth/sign-in";
    static constexpr const char *webSignInCallbackScheme = "vantoqor";
    static constexpr const char *webSignInFlag = "h5";
    // The vendor's repair page, which the client shows in its browser view.
    static constexpr const char *repairPagePath = "/public/VantoFix.html";
    // How far a clientCode's currentDate may be from the stand-in's clock.
    static constexpr std::chrono::minutes clientCodeLifetime{10};

    explicit BackendServer(Options options, QObject *parent = nullptr);
    ~BackendServer() override;

    // Starts listening; false with the reason in errorString().
    bool listen();
    [[nodiscard]] QString errorString() const { return m_error; }
    [[nodiscard]] quint16 port() const;
    // "https://127.0.0.1:<port>": the apiBaseUrl a client uses.
    [[nodiscard]] QUrl baseUrl() const;

    // A second listener on the IPv6 loopback ::1, serving the same routes; `port` 0 picks any.
    // Call after listen(); false (with errorString()) when the machine has no IPv6 loopback.
    bool listenIpv6Loopback(quint16 port = 0);
    // "https://[::1]:<port>", or an empty URL while there is no IPv6 listener.
    [[nodiscard]] QUrl ipv6BaseUrl() const;

    // "https://127.0.0.1:<port>/auth/sign-in": the webSignInUrl a client uses.
    [[nodiscard]] QUrl webSignInUrl() const;
    // The sign-in page's address as a Windows client opens it: webSignInUrl with a fresh
    // clientCode (a new client id, the time of now).
    [[nodiscard]] QString clientSignInAddress() const;
    // Knobs for the client's callback checks: the callback's path ("/callback" normally) and
    // whether the callback leaves out its type.
    void setWebSignInCallbackPath(const QString &path) { m_webSignInCallbackPath = path; }
    void setWebSignInOmitsType(bool omit) { m_webSignInOmitsType = omit; }

    // The public trace page "/cdn-cgi/trace" reports the client's address as the socket saw it;
    // in IPv6 mode a client that came over IPv4 is reported with an IPv6 address.
    void setTraceIpv6Mode(bool on) { m_traceIpv6Mode = on; }
    static constexpr const char *traceIpv6Address = "2001:db8::7";

    [[nodiscard]] const QList<JournalEntry> &journal() const { return m_journal; }
    // How many requests of the journal went to `path`.
    [[nodiscard]] int requestsTo(const QString &path) const;
    // Requests refused unread and left out of the journal: a head over 64 KiB or a request line
    // that does not parse. The connection closes on each.
    [[nodiscard]] int malformedRequests() const { return m_malformedRequests; }
    void clearJournal() {
        m_journal.clear();
        m_malformedRequests = 0;
    }

    // Faults by request path (without the query), e.g. "/vantoClient/api/device/list".
    void setFault(const QString &path, Fault fault);
    void clearFaults() { m_faults.clear(); }

    // The next reply on `path` carries the header New-Token, written as it is; the new token then
    // signs the same account in.
    void issueNewToken(const QString &path, const QString &token);
    // The next service-token exchange hands out `token`, whatever it holds, in place of a fresh
    // session token.
    void handOutSessionToken(const QString &token);
    // The next user-info reply carries `token`, whatever it holds, as its newToken; it then signs
    // the same account in.
    void handOutUserInfoNewToken(const QString &token);

    [[nodiscard]] std::map<QString, BackendAccount> &accounts() { return m_accounts; }
    // The verification code last mailed to `email` (for signing up or for a new password); none
    // when no code waits there. A code is used up by the request it lets through.
    [[nodiscard]] std::optional<QString> verificationCode(const QString &email) const;
    // The account a session token belongs to, or null.
    [[nodiscard]] BackendAccount *accountForToken(const QString &token);
    // The account a base token (a sign-in not yet exchanged for a session) belongs to, or null.
    [[nodiscard]] BackendAccount *accountForBaseToken(const QString &baseToken);
    void addSessionToken(const QString &token, const QString &email);
    // The device a session was opened on (as the service-token request named it): a sign-out
    // from that device ends it.
    void bindSessionToDevice(const QString &token, const QString &deviceCode);
    // The rules key of an account's uuid: what the client decrypts encrypted replies with.
    [[nodiscard]] QByteArray rulesKeyFor(const QString &uuid) const;
    [[nodiscard]] QString encryptForAccount(const BackendAccount &account,
                                            const QByteArray &plain) const;
    [[nodiscard]] QByteArray decryptWithConfiguredKey(const QString &cipherText) const;
    // What the client sends encrypted (passwords, the web sign-in's clientCode), made here.
    [[nodiscard]] QString encryptWithConfiguredKey(const QByteArray &plain) const;

    [[nodiscard]] nlohmann::ordered_json &companyConfig() { return m_companyConfig; }
    // Whether the company settings let the client offer the kill switch (off in the seed).
    void setKillSwitchAllowed(bool allowed) { m_companyConfig["killSwitch"] = allowed; }
    [[nodiscard]] nlohmann::ordered_json &dropOffPoints() { return m_dropOffPoints; }
    [[nodiscard]] nlohmann::ordered_json &remoteCoreConfig() { return m_remoteCoreConfig; }
    [[nodiscard]] nlohmann::ordered_json &pickUpPoints() { return m_pickUpPoints; }
    // Points the seeded exit locations, entry points and entry proxies, all on 127.0.0.1, at the
    // speed-test stand-in's ports: `transferPort` for the transfers, `pingPort` for the latency
    // target.
    void setSpeedTestPorts(quint16 transferPort, quint16 pingPort);

    // Support answers a ticket of the account: a reply of type "0" that the user has not read,
    // which sets the account's unread flag. False when the account has no such ticket.
    bool addSupportReply(BackendAccount &account, qint64 orderId, const QString &content,
                         const QStringList &imageUrls = {});
    // The images kept from uploads, by the path they are served at.
    [[nodiscard]] int keptTicketImageCount() const { return int(m_ticketImages.size()); }

    // What a mailed verification code lets through.
    enum class CodePurpose { signUp, passwordReset };

Q_SIGNALS:
    // A code was "mailed" to `email`: the stand-in mails nothing, so whoever stands for the
    // mailbox (the demo's terminal) hears of it here.
    void verificationCodeMailed(const QString &email, const QString &code, CodePurpose purpose);

private:
    struct Connection;
    using Handler = std::function<HttpResponse(const JournalEntry &)>;

    void seed();
    // The accounts, tokens, codes and ticket images as one document, and back. Reading a file
    // that cannot serve leaves the seed in place and says why on stderr.
    [[nodiscard]] nlohmann::ordered_json stateDocument() const;
    void applyStateDocument(const nlohmann::ordered_json &document);
    void loadState();
    // Writes the state file when the state differs from what it holds; a failed write leaves it
    // as it was and is tried again at the next change.
    void saveStateIfChanged();
    [[nodiscard]] QString stateFilePath() const;
    [[nodiscard]] QString ticketImageFilePath(const QString &servedPath) const;
    // An uploaded image goes to a file of its own once, beside the state file.
    void keepTicketImageFile(const QString &servedPath, const QByteArray &content) const;
    // Opens a session of `email` under a token that came from a knob: under the token itself and
    // under what this stand-in reads back from an x-token header carrying it as it is (up to its
    // first line break, trimmed), as a backend that reads only the first line would. A client that
    // sends it unchecked stays signed in, and what the rest wrote shows in the journal. Never under
    // the empty text.
    void openSessionUnder(const QString &token, const QString &email);
    // The account whose e-mail `tokens` keeps for `token`, or null.
    BackendAccount *accountIn(const std::map<QString, QString> &tokens, const QString &token);
    void route(const QByteArray &method, const QString &path, bool needsToken,
               std::function<HttpResponse(const JournalEntry &, BackendAccount *)> handler);
    [[nodiscard]] std::unique_ptr<QSslServer> newSslServer();
    HttpResponse tracePage(const JournalEntry &request) const;
    // Keeps the request's "vantoImage" parts and answers their https URLs on this server.
    nlohmann::ordered_json keepTicketImages(const JournalEntry &request);
    void appendTicketReply(BackendAccount &account, qint64 orderId, const QString &content,
                           const nlohmann::ordered_json &images, bool fromSupport);
    // Checks the account's password and records a new base token for it; none when the e-mail
    // or the password is wrong.
    std::optional<QString> issueBaseToken(const QString &email, const QString &password);
    // Why a clientCode is refused, or an empty text when it is sound.
    [[nodiscard]] QString clientCodeProblem(const QString &clientCode) const;
    HttpResponse webSignInPage(const JournalEntry &request) const;
    // Mails a new code to the body's e-mail (kept for verificationCode); a code for a password
    // reset only to an account's address.
    HttpResponse mailVerificationCode(const JournalEntry &request, CodePurpose purpose);
    // True, and the code used up, when `code` is the one waiting for `email`.
    bool takeVerificationCode(const QString &email, const QString &code);
    HttpResponse resetForgottenPassword(const JournalEntry &request);
    HttpResponse unbindDevices(const JournalEntry &request);
    HttpResponse webSignInSubmit(const JournalEntry &request);
    void onNewConnection(QSslSocket *socket);
    void onReadable(const std::shared_ptr<Connection> &connection);
    // Answers the request; a connection kept open then reads the next one.
    void dispatch(const std::shared_ptr<Connection> &connection, JournalEntry request);

    Options m_options;
    QString m_error;
    std::unique_ptr<QSslServer> m_server;
    std::unique_ptr<QSslServer> m_ipv6Server;
    std::optional<QSslConfiguration> m_sslConfiguration;
    bool m_traceIpv6Mode = false;
    QString m_webSignInCallbackPath = QStringLiteral("/callback");
    bool m_webSignInOmitsType = false;
    QList<JournalEntry> m_journal;
    QMap<QString, Fault> m_faults;
    QMap<QString, QString> m_pendingNewTokens;
    std::optional<QString> m_handedOutSessionToken;
    std::optional<QString> m_handedOutUserInfoNewToken;
    int m_malformedRequests = 0;
    std::map<std::pair<QByteArray, QString>, Handler> m_routes;
    std::map<QString, BackendAccount> m_accounts;
    std::map<QString, QString> m_sessionTokens; // token -> e-mail
    std::map<QString, QString> m_baseTokens;    // base token -> e-mail
    // token -> device code
    std::map<QString, QString> m_sessionDevices;
    // e-mail -> the code last mailed there
    std::map<QString, QString> m_verificationCodes;
    nlohmann::ordered_json m_companyConfig;
    nlohmann::ordered_json m_dropOffPoints;
    nlohmann::ordered_json m_exclusiveLines;
    nlohmann::ordered_json m_pickUpPoints;
    nlohmann::ordered_json m_remoteCoreConfig;
    nlohmann::ordered_json m_groupRules;
    qint64 m_nextOrderId = 1001;
    // Path -> content type and bytes of the uploaded ticket images.
    std::map<QString, std::pair<QByteArray, QByteArray>> m_ticketImages;
    // The state file's text as last written or read.
    QByteArray m_savedState;
};

// Accepts TCP connections and never answers, so that a TLS handshake cannot complete: the client's
// connect time-out is the only way out.
class SilentListener : public QObject {
    Q_OBJECT

public:
    explicit SilentListener(QObject *parent = nullptr);
    ~SilentListener() override;
    bool listen();
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] int acceptedConnections() const { return m_accepted; }

private:
    std::unique_ptr<QTcpServer> m_server;
    int m_accepted = 0;
};

} // namespace vendorsim
