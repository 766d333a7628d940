/*
 * Answers a client's HTTPS requests from state held in memory: accounts, tokens, tickets and
 * canned configuration. onNewConnection() and onReadable() turn socket bytes into journal entries,
 * dispatch() picks a fault, a route, a ticket image or a 404, and the reply goes back on the same
 * socket. seed() fills the accounts and the route table in the constructor, so both exist before
 * listen(). Tokens lead to accounts in two steps, from token to e-mail and from e-mail to account,
 * and sign-in trades a base token for the session token that signed-in routes read from the
 * x-token header.
 */
#include "vendor-sim/backend/backendserver.h"

#include "vendor-sim/backend/httpwire.h"
#include "vendor-sim/backend/totp.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace vendorsim {

using nlohmann::ordered_json;

namespace {

std::string text(const QString &value) {
    return value.toStdString();
}

// The text is compact and keeps the keys in the order they were added, as ordered_json does not
// sort them. The extra headers start out empty and are appended later, for example by dispatch().
HttpResponse json(const ordered_json &value, int status = 200) {
    return {status, "application/json", QByteArray::fromStdString(value.dump()), {}};
}

// The success shape shared by ok() and Fault::successEnvelope(). When requestId is asked for it
// goes between msg and success, with a new UUID for each call, so two replies with the same data
// still differ.
ordered_json envelope(ordered_json data, bool withRequestId = false) {
    ordered_json reply = ordered_json::object();
    reply["code"] = "0";
    reply["msg"] = "success";
    if (withRequestId)
        reply["requestId"] = text(QUuid::createUuid().toString(QUuid::WithoutBraces));
    reply["success"] = true;
    reply["data"] = std::move(data);
    return reply;
}

HttpResponse ok(ordered_json data = nullptr, bool withRequestId = false) {
    return json(envelope(std::move(data), withRequestId));
}

// Has the same keys as a success reply, with success false and data null, so a client can parse
// both alike. The HTTP status and the code in the body are chosen separately: several different
// codes go out under status 400.
HttpResponse refuse(int status, const char *code, const char *message) {
    ordered_json reply = ordered_json::object();
    reply["code"] = code;
    reply["msg"] = message;
    reply["success"] = false;
    reply["data"] = nullptr;
    return json(reply, status);
}

// The request body as a JSON object; an empty object when it is none.
ordered_json bodyObject(const JournalEntry &request) {
    // With exceptions switched off, text that does not parse gives a discarded value, which is not
    // an object. Handlers can then look members up without a check of their own, and a missing
    // body ends in their ordinary refusals.
    ordered_json body = ordered_json::parse(request.body.toStdString(), nullptr, false);
    return body.is_object() ? body : ordered_json::object();
}

// A missing key, a null and a value of another type read as an empty string, so callers test
// isEmpty() and cannot tell these cases apart. An email member holding the number 5 gives an empty
// string, not "5".
QString member(const ordered_json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

// AES-128 in CBC mode with the padding OpenSSL applies by default. An empty result stands for
// failure: a key or IV that is not 16 bytes long, or cipher text whose length or padding does not
// fit. Encrypting gives at least one block even for empty input, while decrypting empty input
// fails, so callers can treat an empty plain text as unreadable.
QByteArray aesCbc(bool encrypt, const QByteArray &key, const QByteArray &iv,
                  const QByteArray &input) {
    if (key.size() != 16 || iv.size() != 16)
        return {};
    // The unique_ptr frees the context on the early returns below as well as at the end.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1)
        return {};
    // Padding adds 1 to 16 bytes, so 32 spare bytes cover the last block: 5 bytes of input become
    // 16 and 16 bytes become 32. The final resize() cuts the buffer to what was written.
    QByteArray output(input.size() + 32, Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    auto *out = reinterpret_cast<unsigned char *>(output.data());
    // The final call writes behind the bytes of the update call, which holds back a block that is
    // incomplete or may be the last. When decrypting, the final call is also where a wrong key
    // usually shows, because the padding no longer fits.
    if (EVP_CipherUpdate(context.get(), out, &written,
                         reinterpret_cast<const unsigned char *>(input.constData()),
                         int(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out + written, &finalWritten) != 1)
        return {};
    output.resize(written + finalWritten);
    return output;
}

// Walks the body from one delimiter to the next. Another content type or a missing boundary gives
// an empty list and not an error, so onReadable() can call this for each request it completes. A
// body that breaks off before its next delimiter yields the parts finished up to there.
QList<ReceivedPart> parseMultipart(const JournalEntry &request) {
    const QByteArray contentType = request.header("content-type").value_or(QByteArray());
    if (!contentType.startsWith("multipart/"))
        return {};
    const qsizetype at = contentType.indexOf("boundary=");
    if (at < 0)
        return {};
    // 9 is the length of "boundary=". Later parameters, blanks and optional quotes are removed,
    // because the body carries the bare boundary behind two dashes: a header value of
    // boundary="abc"; charset=x gives the delimiter --abc.
    QByteArray boundary = contentType.mid(at + 9);
    if (const qsizetype end = boundary.indexOf(';'); end >= 0)
        boundary.truncate(end);
    boundary = boundary.trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;

    QList<ReceivedPart> parts;
    qsizetype position = request.body.indexOf(delimiter);
    while (position >= 0) {
        position += delimiter.size();
        // Two dashes right behind a delimiter mark the closing one, so no part follows it.
        if (request.body.mid(position, 2) == "--")
            break;
        position += 2; // CRLF after the delimiter
        const qsizetype headersEnd = request.body.indexOf("\r\n\r\n", position);
        const qsizetype next = request.body.indexOf(delimiter, position);
        if (headersEnd < 0 || next < 0)
            break;
        ReceivedPart part;
        for (const QByteArray &line :
             request.body.mid(position, headersEnd - position).split('\n')) {
            // Splitting at the line feed leaves a carriage return, which trimmed() removes. Header
            // names are compared in lower case, but values are cut from the line as it was sent,
            // so a file name keeps its capitals.
            const QByteArray trimmed = line.trimmed();
            if (trimmed.toLower().startsWith("content-type:"))
                part.contentType = trimmed.mid(13).trimmed();
            if (!trimmed.toLower().startsWith("content-disposition:"))
                continue;
            for (const QByteArray &item : trimmed.split(';')) {
                const QByteArray pair = item.trimmed();
                auto value = [&](qsizetype skip) {
                    QByteArray v = pair.mid(skip);
                    if (v.startsWith('"') && v.endsWith('"'))
                        v = v.mid(1, v.size() - 2);
                    return QString::fromUtf8(v);
                };
                // The file name parameter starts with "filename=", so it does not match here and
                // cannot overwrite the field name.
                if (pair.startsWith("name="))
                    part.name = value(5);
            }
            // A file name may hold ";", and quotes and line breaks come percent-escaped.
            if (const qsizetype start = trimmed.indexOf("filename=\""); start >= 0) {
                // Starts behind the 10 characters of the search text. Without a closing quote the
                // length passed on is -1, which makes mid() take the rest of the line.
                const qsizetype from = start + 10;
                const qsizetype end = trimmed.indexOf('"', from);
                QByteArray name = trimmed.mid(from, end < 0 ? -1 : end - from);
                name.replace("%22", "\"").replace("%0D", "\r").replace("%0A", "\n");
                part.fileName = QString::fromUtf8(name);
            }
        }
        // The content begins after the 4 bytes that end the headers and stops before the CRLF that
        // belongs to the next delimiter. With headersEnd at 100 and next at 126 the part holds 126
        // - 100 - 4 - 2 = 20 bytes, from position 104 to 123.
        part.content = request.body.mid(headersEnd + 4, next - headersEnd - 4 - 2);
        parts.append(part);
        position = next;
    }
    return parts;
}

// Parses with exceptions on, unlike bodyObject(), because its callers pass literals of this
// program. A slip in one of them shows as an exception and not as data that is quietly empty.
ordered_json parseJsonText(const char *textValue) {
    return ordered_json::parse(textValue);
}

// A page is fetched once per sign-in; nothing of it is kept by the browser.
HttpResponse htmlPage(int status, QByteArray body) {
    return {status, "text/html; charset=utf-8", std::move(body), {{"Cache-Control", "no-store"}}};
}

// The reason is HTML-escaped before it goes into the page, because clientCodeProblem() can quote
// key names taken from the request.
HttpResponse refusalPage(const QString &why) {
    return htmlPage(400, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Sign-in "
                         "refused</title></head><body><h1>Sign-in refused</h1><p id=\"problem\">" +
                             why.toHtmlEscaped().toUtf8() + "</p></body></html>");
}

// The repair page: what a person whose SIM card roams can check before connecting again.
HttpResponse repairPage() {
    return htmlPage(200, "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                         "<meta name=\"viewport\" content=\"width=device-width\">"
                         "<title>Plimo X network repair</title><style>"
                         "body{font-family:sans-serif;margin:32px;line-height:1.5;}"
                         "</style></head><body>"
                         "<h1 id=\"heading\">Network repair</h1>"
                         "<p>If your SIM card is roaming, the acceleration may be slow or fail.</p>"
                         "<ol><li>Check that data roaming is allowed for your SIM card.</li>"
                         "<li>Turn off other VPN and proxy applications.</li>"
                         "<li>Connect again in Plimo X.</li></ol></body></html>\n");
}

// The sign-in form. The e-mail field has the focus, so a person (or a test typing keys) enters
// the e-mail, Tab, the password and Return.
HttpResponse signInFormPage(const QString &clientCode, const QString &email, const QString &error) {
    // One page serves both the first visit and a failed attempt: webSignInPage() passes an empty
    // e-mail and error, webSignInSubmit() the e-mail that was typed and a message. The client code
    // travels in a hidden field, so the POST can be checked without any state kept between the two
    // requests. Values that come from the request are escaped before they go into attributes.
    QByteArray page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                      "<meta name=\"viewport\" content=\"width=device-width\">"
                      "<title>Sign in to Plimo X</title><style>"
                      "body{font-family:sans-serif;margin:32px;}"
                      "label,input,button{display:block;width:100%;box-sizing:border-box;}"
                      "input{margin:4px 0 16px;padding:8px;font:inherit;}"
                      "button{padding:10px;font:inherit;}"
                      ".error{color:#c62828;}</style></head><body>"
                      "<h1>Sign in to Plimo X</h1>";
    if (!error.isEmpty())
        page += "<p id=\"error\" class=\"error\">" + error.toHtmlEscaped().toUtf8() + "</p>";
    page += "<form id=\"signInForm\" method=\"post\" action=\"" +
            QByteArray(BackendServer::webSignInPath) +
            "\">"
            "<label for=\"email\">E-mail</label>"
            "<input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"username\" "
            "autofocus value=\"" +
            email.toHtmlEscaped().toUtf8() +
            "\">"
            "<label for=\"password\">Password</label>"
            "<input id=\"password\" name=\"password\" type=\"password\" "
            "autocomplete=\"current-password\">"
            "<input id=\"clientCode\" name=\"clientCode\" type=\"hidden\" value=\"" +
            clientCode.toHtmlEscaped().toUtf8() +
            "\">"
            "<button id=\"signInButton\" type=\"submit\">Sign in</button>"
            "</form></body></html>\n";
    return htmlPage(200, page);
}

// The fields of a form-urlencoded body ("+" stands for a blank); the first of a repeated name.
QMap<QString, QString> formFields(const QByteArray &body) {
    // Plus signs become blanks before the percent escapes are decoded. In the other order an
    // encoded plus would be lost: a%2Bb+c gives "a+b c" this way, but "a b c" the other way round.
    auto decode = [](QByteArray part) {
        part.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
    };
    QMap<QString, QString> fields;
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        // Only the first equals sign separates, so x=1=2 gives x the value "1=2". A name without
        // an equals sign is kept with an empty value.
        const qsizetype equals = pair.indexOf('=');
        const QString name = decode(equals < 0 ? pair : pair.left(equals));
        if (!fields.contains(name))
            fields.insert(name, equals < 0 ? QString() : decode(pair.mid(equals + 1)));
    }
    return fields;
}

// The user-info record of an account as it is first made.
ordered_json accountInfo(const QString &email, const QString &uuid, bool business) {
    // The five members isToB, companyID, companyName, groupID and queryPlatform follow the
    // business flag together; the others are the same for both kinds of account. The uuid stored
    // here also feeds the account's key in encryptForAccount(), so it must not be empty or change
    // while a client relies on that key.
    ordered_json info = ordered_json::object();
    info["appleSub"] = nullptr;
    info["companyID"] = business ? 42 : 0;
    info["companyName"] = business ? "Plimo Company" : "";
    info["email"] = text(email);
    info["googleSub"] = nullptr;
    info["groupID"] = business ? 7 : 0;
    info["isToB"] = business;
    info["pwdIsNull"] = false;
    info["queryPlatform"] = business ? "windows_company" : "windows";
    info["routerName"] = "router-eu-1";
    info["uuid"] = text(uuid);
    info["wayToRegister"] = "email";
    info["newToken"] = nullptr;
    info["uEvent"] = nullptr;
    return info;
}

} // namespace

// Names match without regard to case, as HTTP demands, and the first of a repeated header wins.
// nullopt means that the header is absent, while one stored with an empty value gives an empty
// array.
std::optional<QByteArray> JournalEntry::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// Tells a missing key, which gives nullopt, from a key without a value, which gives an empty
// string. The ticket routes fold both into an empty string, and toLongLong() then makes the
// orderId 0.
std::optional<QString> JournalEntry::queryValue(const QString &key) const {
    const QUrlQuery items(query);
    if (!items.hasQueryItem(key))
        return std::nullopt;
    return items.queryItemValue(key, QUrl::FullyDecoded);
}

QStringList JournalEntry::partNames() const {
    QStringList names;
    for (const ReceivedPart &part : parts)
        names.append(part.name);
    return names;
}

// Builds the same body as refuse(), but as a fault. dispatch() sends it in place of calling the
// route, so the handler does not run and makes no change to the account.
Fault Fault::errorReply(int status, const QString &code, const QString &message) {
    ordered_json reply = ordered_json::object();
    reply["code"] = text(code);
    reply["msg"] = text(message);
    reply["success"] = false;
    reply["data"] = nullptr;
    Fault fault;
    fault.status = status;
    fault.body = QByteArray::fromStdString(reply.dump());
    return fault;
}

Fault Fault::reply(int status, QByteArray body) {
    Fault fault;
    fault.status = status;
    fault.body = std::move(body);
    return fault;
}

// Uses the envelope that the routes use, so a test can put data of its choice into an ordinary
// success reply.
Fault Fault::successEnvelope(const ordered_json &data) {
    return reply(200, QByteArray::fromStdString(envelope(data).dump()));
}

Fault Fault::htmlErrorPage(int status) {
    Fault fault;
    fault.status = status;
    fault.contentType = "text/html";
    fault.body = "<html><head><title>" + QByteArray::number(status) + " " + reasonPhrase(status) +
                 "</title></head><body><h1>" + reasonPhrase(status) + "</h1></body></html>";
    return fault;
}

// toEncoded() gives the address in percent-escaped ASCII, the form a header line needs.
Fault Fault::redirectTo(const QUrl &location, int status) {
    Fault fault;
    fault.status = status;
    fault.contentType = "text/plain";
    fault.body = "moved";
    fault.headers.append({"Location", location.toEncoded()});
    return fault;
}

// Valid JSON that consists of nesting alone: depth 3 gives [[[]]]. A parser that recurses needs
// stack in proportion to the depth.
Fault Fault::nestedArrays(int depth) {
    Fault fault;
    fault.status = 200;
    fault.body = QByteArray(depth, '[') + QByteArray(depth, ']');
    return fault;
}

// Stores the size of the body and not its bytes, so describing a very large one costs no memory
// here.
Fault Fault::streamedBody(qint64 bytes, bool announceLength) {
    Fault fault;
    fault.status = 200;
    fault.streamedBodyBytes = bytes;
    fault.announceLength = announceLength;
    return fault;
}

Fault Fault::nonJsonBody() {
    Fault fault;
    fault.status = 200;
    fault.contentType = "text/plain";
    fault.body = "this is not JSON";
    return fault;
}

// What is remembered of one client socket between reads. buffer collects bytes until a whole
// request is there and may also hold the start of the next one. dispatched is true from the moment
// a request is handed on until its reply has been written, so the requests of one connection are
// answered one at a time and in order. The QPointer turns null when the socket is deleted.
struct BackendServer::Connection {
    QPointer<QSslSocket> socket;
    QByteArray buffer;
    bool dispatched = false;
};

BackendServer::BackendServer(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)) {
    // Comes before loadState(), so a stored state is loaded with the default accounts and the
    // routes already in place. With an empty stateDir nothing is loaded and the server starts from
    // the seeded data.
    seed();
    if (!m_options.stateDir.isEmpty())
        loadState();
}

BackendServer::~BackendServer() = default;

// Loads the certificate and key, then opens the port; on false the reason is in m_error. The TLS
// configuration is stored before newSslServer() is called, because that method reads it, and it
// stays there for listenIpv6Loopback().
bool BackendServer::listen() {
    const std::optional<QSslConfiguration> tls =
        serverTlsConfiguration(m_options.certificatePath, m_options.privateKeyPath, m_error);
    if (!tls)
        return false;
    const QSslConfiguration &configuration = *tls;
    m_sslConfiguration = configuration;

    m_server = newSslServer();
    // With port 0 in the options the system picks a free port, which port() then reports.
    if (!m_server->listen(m_options.address, m_options.port)) {
        m_error = m_server->errorString();
        return false;
    }
    return true;
}

// Needs m_sslConfiguration to hold a value. The lambda captures the raw pointer, since the
// unique_ptr moves out to the caller while the object itself stays where it is. The loop empties
// the queue, as more than one connection may be waiting.
std::unique_ptr<QSslServer> BackendServer::newSslServer() {
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(*m_sslConfiguration);
    QSslServer *listener = server.get();
    connect(listener, &QTcpServer::pendingConnectionAvailable, this, [this, listener] {
        while (auto *socket = qobject_cast<QSslSocket *>(listener->nextPendingConnection()))
            onNewConnection(socket);
    });
    return server;
}

// Opens a second listener that shares the configuration, the routes and the journal with the
// first, so listen() must have stored its configuration before. The new server replaces
// m_ipv6Server only once it is bound; on failure an earlier one goes on listening.
bool BackendServer::listenIpv6Loopback(quint16 port) {
    if (!m_sslConfiguration) {
        m_error = QStringLiteral("listen() has not succeeded");
        return false;
    }
    auto server = newSslServer();
    if (!server->listen(QHostAddress::LocalHostIPv6, port)) {
        m_error = server->errorString();
        return false;
    }
    m_ipv6Server = std::move(server);
    return true;
}

// Empty until listenIpv6Loopback() has succeeded. QUrl puts the brackets around the IPv6 address
// itself, so the plain text of the address is passed in.
QUrl BackendServer::ipv6BaseUrl() const {
    if (!m_ipv6Server)
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QHostAddress(QHostAddress::LocalHostIPv6).toString());
    url.setPort(m_ipv6Server->serverPort());
    return url;
}

// 0 until listen() has made a server, so callers should ask for port() and baseUrl() afterwards.
quint16 BackendServer::port() const {
    return m_server ? m_server->serverPort() : 0;
}

QUrl BackendServer::baseUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(m_options.address.toString());
    url.setPort(port());
    return url;
}

// The canned configuration holds ports as text, so the numbers are converted first; writing
// numbers would change the JSON type a client reads. Three address lists are changed in place and
// later replies carry the new ports. The points in m_exclusiveLines have no address list and stay
// as they are.
void BackendServer::setSpeedTestPorts(quint16 transferPort, quint16 pingPort) {
    const std::string transfer = std::to_string(transferPort);
    const std::string ping = std::to_string(pingPort);
    auto rewrite = [&](ordered_json &addresses) {
        for (ordered_json &address : addresses) {
            address["port"] = transfer;
            address["pingPort"] = ping;
        }
    };
    for (ordered_json &point : m_dropOffPoints)
        rewrite(point["ipInfo"]);
    for (ordered_json &point : m_pickUpPoints)
        rewrite(point["ndsIpInfo"]);
    rewrite(m_remoteCoreConfig["proxies"]);
}

// Keyed by the path alone, so the fault applies to GET and POST alike. dispatch() asks for it
// before it looks for a route.
void BackendServer::setFault(const QString &path, Fault fault) {
    m_faults.insert(path, std::move(fault));
}

// Waits for a reply on this path. dispatch() then opens a session under the token, sends it in the
// New-Token header and forgets it. A request whose connection is dropped by a fault leaves it
// waiting.
void BackendServer::issueNewToken(const QString &path, const QString &token) {
    m_pendingNewTokens.insert(path, token);
}

// Used once, by the next service-token exchange, in place of a random token.
void BackendServer::handOutSessionToken(const QString &token) {
    m_handedOutSessionToken = token;
}

// Used once as well, but by the user-info route, which puts it into the newToken member of the
// body and not into a header.
void BackendServer::handOutUserInfoNewToken(const QString &token) {
    m_handedOutUserInfoNewToken = token;
}

// A token with a line break in it cannot come back whole in one header line, so the session is
// opened under the full token and under the part before the break, trimmed. For "ab \ncd" the
// second key is "ab". Both lead to the same e-mail, and an existing entry is overwritten.
void BackendServer::openSessionUnder(const QString &token, const QString &email) {
    const QByteArray bytes = token.toUtf8();
    const QString readBack = QString::fromUtf8(bytes.left(bytes.indexOf('\n')).trimmed());
    // A request without a token is a signed-out one, whatever was handed out.
    for (const QString &key : {token, readBack}) {
        if (!key.isEmpty())
            m_sessionTokens[key] = email;
    }
}

// Null when the token is unknown and also when its e-mail has no account, so a token left over
// from a deleted account counts as unknown. The pointer leads into m_accounts and must not be used
// after that account has been erased.
BackendAccount *BackendServer::accountIn(const std::map<QString, QString> &tokens,
                                         const QString &token) {
    const auto it = tokens.find(token);
    if (it == tokens.end())
        return nullptr;
    const auto account = m_accounts.find(it->second);
    return account == m_accounts.end() ? nullptr : &account->second;
}

BackendAccount *BackendServer::accountForToken(const QString &token) {
    return accountIn(m_sessionTokens, token);
}

BackendAccount *BackendServer::accountForBaseToken(const QString &baseToken) {
    return accountIn(m_baseTokens, baseToken);
}

// Counts requests as they were received, including those answered by a fault or dropped, because
// onReadable() writes the journal before it calls dispatch().
int BackendServer::requestsTo(const QString &path) const {
    int count = 0;
    for (const JournalEntry &entry : m_journal)
        count += entry.path == path ? 1 : 0;
    return count;
}

// Reading a code here does not use it up, unlike takeVerificationCode().
std::optional<QString> BackendServer::verificationCode(const QString &email) const {
    const auto code = m_verificationCodes.find(email);
    return code == m_verificationCodes.end() ? std::nullopt : std::optional<QString>(code->second);
}

// Shared by sign-up and password reset. Only a reset needs an existing account; whether an address
// is still free for a sign-up is decided later, by the register/check route. The code is kept
// under the e-mail address and announced with a signal, which takes the place of a mailbox.
HttpResponse BackendServer::mailVerificationCode(const JournalEntry &request, CodePurpose purpose) {
    const QString email = member(bodyObject(request), "email");
    if (email.isEmpty())
        return refuse(400, "ERR_EMAIL_INVALID", "Please enter an e-mail address");
    if (purpose == CodePurpose::passwordReset && !m_accounts.contains(email))
        return refuse(400, "ERR_USER_NOT_EXIST", "No account uses this e-mail address");
    // bounded() gives 0 to 999999 and the padding makes six digits of it, so 42 becomes "000042".
    // Storing the code replaces an earlier one for the same address, which stops working.
    const QString code = QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1000000), 6,
                                                  10, QLatin1Char('0'));
    m_verificationCodes[email] = code;
    Q_EMIT verificationCodeMailed(email, code, purpose);
    return ok();
}

// A code works once, since a match erases it. A wrong or empty code leaves the waiting one in
// place, so the user can try again.
bool BackendServer::takeVerificationCode(const QString &email, const QString &code) {
    const auto waiting = m_verificationCodes.find(email);
    if (waiting == m_verificationCodes.end() || code.isEmpty() || waiting->second != code)
        return false;
    m_verificationCodes.erase(waiting);
    return true;
}

// The code is taken last, after the account and the password have been checked, so a request that
// fails for one of those reasons does not use it up. A password that cannot be decrypted arrives
// here as an empty string and is refused.
HttpResponse BackendServer::resetForgottenPassword(const JournalEntry &request) {
    const ordered_json body = bodyObject(request);
    const QString email = member(body, "email");
    const auto account = m_accounts.find(email);
    if (account == m_accounts.end())
        return refuse(400, "ERR_USER_NOT_EXIST", "No account uses this e-mail address");
    const QString password = QString::fromUtf8(decryptWithConfiguredKey(member(body, "password")));
    if (password.isEmpty())
        return refuse(400, "ERR_PASSWORD_INVALID", "The password could not be read");
    if (!takeVerificationCode(email, member(body, "code")))
        return refuse(400, "ERR_VERIFY_CODE", "The verification code is wrong or has expired");
    account->second.password = password;
    return ok();
}

// Takes the session token from the body, since its route is registered without one. The ids are
// all checked before the device list is touched, so a single bad id leaves the list as it was.
HttpResponse BackendServer::unbindDevices(const JournalEntry &request) {
    const ordered_json body = bodyObject(request);
    if (member(body, "flag") != QLatin1String("xtoken"))
        return refuse(400, "ERR_PARAM", "Unknown token kind");
    BackendAccount *account = accountForToken(member(body, "token"));
    if (!account)
        return refuse(401, "ERR_INVALID_TOKEN", "Your session has ended");
    const auto ids = body.find("deviceIds");
    if (ids == body.end() || !ids->is_array() || ids->empty())
        return refuse(400, "ERR_PARAM", "No device to unbind");
    std::vector<std::string> unbound;
    for (const ordered_json &id : *ids) {
        if (!id.is_number_integer())
            return refuse(400, "ERR_PARAM", "A device id is not a number");
        // The request sends ids as numbers while the records hold deviceID as text, so 11 is
        // compared as "11".
        const std::string text = std::to_string(id.get<qint64>());
        const bool known =
            std::any_of(account->devices.begin(), account->devices.end(), [&](const auto &device) {
                return device.value("deviceID", std::string()) == text;
            });
        if (!known)
            return refuse(400, "ERR_DEVICE_NOT_EXIST", "This device is not bound to the account");
        unbound.push_back(text);
    }
    // Collecting what stays keeps the remaining devices in order. A record without a deviceID
    // reads as an empty string, which equals no converted number, so it is kept.
    ordered_json kept = ordered_json::array();
    for (const ordered_json &device : account->devices) {
        if (std::find(unbound.begin(), unbound.end(), device.value("deviceID", std::string())) ==
            unbound.end())
            kept.push_back(device);
    }
    account->devices = std::move(kept);
    return ok();
}

void BackendServer::addSessionToken(const QString &token, const QString &email) {
    m_sessionTokens[token] = email;
}

// A session opened with addSessionToken() has no device until this is called for it, and the
// logout route, which matches on the device, leaves such a session open.
void BackendServer::bindSessionToDevice(const QString &token, const QString &deviceCode) {
    m_sessionDevices[token] = deviceCode;
}

// MD5 gives 16 bytes, which are 32 hex digits, and the first 16 of these characters are the key.
// They are used as text and not decoded, which makes exactly the 16 bytes aesCbc() accepts. The
// order matters: the configured key comes first, then the uuid.
QByteArray BackendServer::rulesKeyFor(const QString &uuid) const {
    return QCryptographicHash::hash(m_options.aesKey + uuid.toUtf8(), QCryptographicHash::Md5)
        .toHex()
        .left(16);
}

QString BackendServer::encryptWithConfiguredKey(const QByteArray &plain) const {
    return QString::fromLatin1(aesCbc(true, m_options.aesKey, m_options.aesIv, plain).toBase64());
}

// The uuid in the account's record picks the key, while the IV is the configured one. The
// user-info reply carries the same uuid, so a client that holds the configured key can derive this
// one.
QString BackendServer::encryptForAccount(const BackendAccount &account,
                                         const QByteArray &plain) const {
    const QByteArray key = rulesKeyFor(member(account.info, "uuid"));
    return QString::fromLatin1(aesCbc(true, key, m_options.aesIv, plain).toBase64());
}

// Empty when the text does not decrypt, which callers report as an unreadable password or client
// code. fromBase64() skips characters outside its alphabet and does not fail, so a damaged text is
// left for the decryption to turn down.
QByteArray BackendServer::decryptWithConfiguredKey(const QString &cipherText) const {
    return aesCbc(false, m_options.aesKey, m_options.aesIv,
                  QByteArray::fromBase64(cipherText.toLatin1()));
}

// Registers a handler under method and path and puts the token check in front of it. With
// needsToken false the handler gets a null account and must not use it; with true the account is
// never null. An absent token and an unknown one both give 401 but with different codes, so a
// client can tell being signed out from a session that has ended.
void BackendServer::route(
    const QByteArray &method, const QString &path, bool needsToken,
    std::function<HttpResponse(const JournalEntry &, BackendAccount *)> handler) {
    m_routes[{method, path}] = [this, needsToken,
                                handler = std::move(handler)](const JournalEntry &request) {
        BackendAccount *account = nullptr;
        if (needsToken) {
            const QString token =
                QString::fromUtf8(request.header("x-token").value_or(QByteArray()));
            account = accountForToken(token);
            if (!account) {
                return token.isEmpty() ? refuse(401, "ERR_TOKEN_NOT_EXIST", "Please sign in")
                                       : refuse(401, "ERR_INVALID_TOKEN", "Your session has ended");
            }
        }
        return handler(request, account);
    };
}

void BackendServer::onNewConnection(QSslSocket *socket) {
    // Moves the socket from the listener to this object. The readyRead lambda holds the shared
    // Connection, so the record lives as long as the socket does and the weak pointer in
    // dispatch() expires with it. deleteLater() is used below because those signals come from the
    // socket itself.
    socket->setParent(this);
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    connect(socket, &QSslSocket::readyRead, this, [this, connection] { onReadable(connection); });
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QAbstractSocket::errorOccurred, socket, [socket] { socket->deleteLater(); });
}

void BackendServer::onReadable(const std::shared_ptr<Connection> &connection) {
    QSslSocket *socket = connection->socket;
    if (!socket || connection->dispatched)
        return;
    // Bytes are added to what earlier reads left behind, so a request may arrive in any number of
    // pieces. Until it is whole the method returns and waits for the next readyRead.
    connection->buffer += socket->readAll();
    RequestRead read = readRequest(connection->buffer);
    if (read.state == RequestRead::State::malformed) {
        // Aborting closes the connection without a reply. The state is still malformed, so the
        // next check returns and nothing enters the journal.
        ++m_malformedRequests;
        connection->buffer.clear();
        socket->abort();
    }
    if (read.state != RequestRead::State::complete)
        return;
    // Only the bytes of this request are removed. What follows them belongs to the next request,
    // to which dispatch() returns after the reply.
    connection->buffer.remove(0, read.length);
    JournalEntry request = std::move(read.request);
    request.peerAddress = socket->peerAddress();
    request.peerPort = socket->peerPort();
    request.parts = parseMultipart(request);
    connection->dispatched = true;
    // A copy is journalled before dispatch() gets the original, so a request is on record even
    // when its answer is late or never sent.
    m_journal.append(request);
    dispatch(connection, std::move(request));
}

void BackendServer::dispatch(const std::shared_ptr<Connection> &connection, JournalEntry request) {
    // Looked up on arrival and not when the answer runs, so a fault set while a delayed answer
    // waits does not affect that answer.
    const std::optional<Fault> fault = takeFault(m_faults, request.path);

    // The lambda owns copies of the request and the fault, as it may run from a timer after this
    // method has returned. It holds the connection weakly: if the client has gone in the meantime,
    // the answer ends at the socket check below and no handler runs.
    auto answer = [this, weak = std::weak_ptr<Connection>(connection), request, fault] {
        const std::shared_ptr<Connection> connection = weak.lock();
        QPointer<QSslSocket> socket = connection ? connection->socket : nullptr;
        if (!socket)
            return;
        if (fault && fault->dropConnection) {
            socket->abort();
            return;
        }
        HttpResponse response;
        // A fault with a status wins over a route, a route over an uploaded ticket image, and 404
        // comes last. A fault without a status, such as one that only sets a delay, lets the
        // request go on to its normal handler.
        if (fault && fault->status) {
            response = faultResponse(*fault);
        } else if (auto route = m_routes.find({request.method, request.path});
                   route != m_routes.end()) {
            response = route->second(request);
        } else if (auto image = m_ticketImages.find(request.path);
                   request.method == "GET" && image != m_ticketImages.end()) {
            response.contentType = image->second.first;
            response.body = image->second.second;
        } else {
            response = refuse(404, "ERR_NOT_FOUND", "No such endpoint");
        }
        // Applies to replies made by a fault as well, so a new token can arrive together with an
        // error. The session goes to the account of the token the request carried, or to the demo
        // account when that token is unknown. The entry is erased last, because its iterator is
        // still read for the header.
        if (auto token = m_pendingNewTokens.find(request.path); token != m_pendingNewTokens.end()) {
            const QString old = QString::fromUtf8(request.header("x-token").value_or(QByteArray()));
            const auto owner = m_sessionTokens.find(old);
            openSessionUnder(*token, owner != m_sessionTokens.end()
                                         ? owner->second
                                         : QString::fromLatin1(demoEmail));
            response.headers.append({"New-Token", token->toUtf8()});
            m_pendingNewTokens.erase(token);
        }
        // Runs after the handler and before the reply is written, so changes are dealt with before
        // the client learns of them.
        saveStateIfChanged();
        // The backend keeps a connection for the client's next request, as HTTP/1.1 does.
        if (socket && writeReply(socket, response, fault, request.method == "HEAD",
                                 keepsConnection(request))) {
            // Only now may the next request on this connection run. A client that sent it without
            // waiting has its bytes in the buffer already, and no further readyRead would announce
            // them.
            connection->dispatched = false;
            if (!connection->buffer.isEmpty())
                onReadable(connection);
        }
    };
    // The delay goes through the event loop and does not block, so other connections are served in
    // the meantime. The timer is tied to this object and does not fire once the server is
    // destroyed.
    if (fault && fault->delay.count() > 0)
        QTimer::singleShot(fault->delay, this, answer);
    else
        answer();
}

// Sets up the starting state in two halves: first the accounts, tokens and canned JSON, then the
// routes that serve them. Handlers read the members when they are called and not now, so a later
// change such as setSpeedTestPorts() shows in the next reply without new routes.
void BackendServer::seed() {
    BackendAccount demo;
    demo.password = QString::fromLatin1(demoPassword);
    demo.mfaMode = MfaMode::bound;
    demo.totpSecret = QString::fromLatin1(demoTotpSecret);
    demo.info = accountInfo(QString::fromLatin1(demoEmail), QString::fromLatin1(demoUuid), false);
    demo.devices = parseJsonText(R"([
      {"isCurrent":false,"code":"demo-laptop","deviceID":"11","isOnline":true,"name":"Demo laptop",
       "os":"windows_10.0.19045","type":"windows","updatedAt":1733000000000,"userUuid":"8d7c2f4e-1b3a-4c5d-9e6f-0a1b2c3d4e5f"},
      {"isCurrent":false,"code":"demo-phone","deviceID":"12","isOnline":false,"name":"Demo phone",
       "os":"android_14","type":"android","updatedAt":1732000000000,"userUuid":"8d7c2f4e-1b3a-4c5d-9e6f-0a1b2c3d4e5f"}])");
    demo.customRules = parseJsonText(
        R"([{"accelerateZone":"de-fra-1","description":"example.org","ruleType":"Domain","city":"Frankfurt"}])");
    demo.tickets = parseJsonText(R"([
      {"feedbackContent":"The connection drops at night","images":[],"orderId":1000,
       "orderStatus":"3","userEmail":"demo@plimox.test","userReadStatus":"1","createTimestamp":1733000000000}])");
    // Filed under 1000, the orderId of the ticket above, which is how the conversation route finds
    // it. Type "0" marks an answer by support, as in appendTicketReply().
    demo.ticketReplies[1000] = parseJsonText(R"([
      {"replyId":1,"orderId":1000,"replyContent":"Thank you, we are looking into it.","images":[],"createTimestamp":1733000600000,"type":"0"}])");
    demo.acceleratedApps = {{QStringLiteral("app-1"), true}, {QStringLiteral("app-2"), false}};
    // The account is copied into the map, so its members must be filled in before this line.
    m_accounts[QString::fromLatin1(demoEmail)] = demo;
    m_sessionTokens[QString::fromLatin1(demoToken)] = QString::fromLatin1(demoEmail);

    BackendAccount business;
    business.password = QStringLiteral("company-password-1");
    business.info = accountInfo(QString::fromLatin1(businessEmail),
                                QStringLiteral("0f9e8d7c-6b5a-4948-8372-615243342516"), true);
    m_accounts[QString::fromLatin1(businessEmail)] = business;
    m_sessionTokens[QString::fromLatin1(businessToken)] = QString::fromLatin1(businessEmail);

    // Signed up through a third party: no password until the user sets one.
    BackendAccount social;
    // The password stays empty, so issueBaseToken() turns this account down until one is set; the
    // session token added below works without it.
    social.info = accountInfo(QString::fromLatin1(socialEmail),
                              QStringLiteral("5b4a3928-1706-4f5e-8d9c-abcdef012345"), false);
    // Must agree with the empty password: the initPwd route clears this flag in the same step in
    // which it sets one.
    social.info["pwdIsNull"] = true;
    social.info["wayToRegister"] = "google";
    m_accounts[QString::fromLatin1(socialEmail)] = social;
    m_sessionTokens[QString::fromLatin1(socialToken)] = QString::fromLatin1(socialEmail);

    m_companyConfig = parseJsonText(R"({
      "browserSwitch":false,"companyEnabled":true,"frpDomain":"localhost","frpPort":"7000",
      "frpsAuthenticationToken":"frps-secret","acceleratingDuration":"10","latencyThreshold":"300",
      "officeWifi":["Plimo-Office"],
      "antivirus":[{"fkLableID":1,"name":"Sample Guard","osType":"windows","path":"","processName":"sampleguard.exe","sign":""}],
      "speedTestConfig":{"downloadFileSize":10485760,"pingTimes":10,"uploadFileSize":5242880},
      "killSwitch":false})");
    // setSpeedTestPorts() finds the ports here under ipInfo and in the pick-up points under
    // ndsIpInfo, so the key names must match the ones it uses. Its operator[] would add a missing
    // key as null, and no port would then be rewritten.
    m_dropOffPoints = parseJsonText(R"([
      {"city":"Frankfurt","cityCode":"FRA","countryCode":"DE","country":"Germany","continent":"Europe",
       "QNodeCode":"de-fra-1","description":"Frankfurt 1","status":"online","iconUrl":"","plat":"windows",
       "pickUpPoint":"127.0.0.1","routerName":"router-eu-1","outBound":"127.0.0.1",
       "ipInfo":[{"ip":"127.0.0.1","isp":"Example Net","pingPort":"8443","port":"443"}]},
      {"city":"Tokyo","cityCode":"TYO","countryCode":"JP","country":"Japan","continent":"Asia",
       "QNodeCode":"jp-tyo-1","description":"Tokyo 1","status":"online","iconUrl":"","plat":"windows",
       "pickUpPoint":"127.0.0.1","routerName":"router-as-1","outBound":"127.0.0.1",
       "ipInfo":[{"ip":"127.0.0.1","isp":"Example Net","pingPort":"8443","port":"443"}]}])");
    m_exclusiveLines = parseJsonText(R"([
      {"city":"Singapore","cityCode":"SIN","countryCode":"SG","country":"Singapore","continent":"Asia",
       "QNodeCode":"sg-sin-x","description":"Company line","status":"online","outBound":"127.0.0.1"}])");
    m_pickUpPoints = parseJsonText(R"([
      {"QNodeCode":"pp-eu-1","city":"Amsterdam","cityCode":"AMS","country":"Netherlands","countryCode":"NL",
       "description":"Entry Amsterdam","iconUrl":"","ndsIpInfo":[{"ip":"127.0.0.1","port":"443","pingPort":"8443","isp":"Loopback"}],
       "pickUpPoint":"127.0.0.1","plat":"windows","routerName":"router-eu-1","status":"online"}])");
    m_remoteCoreConfig = parseJsonText(R"({
      "dns":{"default-nameserver":["223.5.5.5"],"enable":true,"enhanced-mode":"fake-ip",
             "fake-ip-range":"198.18.0.1/16","store-fake-ip":true,"listen":"0.0.0.0:53",
             "nameserver":["https://127.0.0.1/dns-query"]},
      "external-controller":"127.0.0.1:9090","log-level":"info","mixed-port":7890,"mode":"rule",
      "proxies":[{"alpn":["h2"],"is-default":true,"name":"entry-1","password":"unused","pingPort":"8443",
                  "port":"443","udp-port":"65485","router-id":"router-eu-1","router-level":1,
                  "server":"127.0.0.1","skip-cert-verify":false,
                  "smux":{"concurrency":8,"enable":true,"idle-timeout":60,"smux-session-lifetime":0},
                  "sni":"localhost","source":"pp-eu-1","type":"trojanx","udp":true,"quic":false,
                  "backup_ports":[8443,9443]}],
      "socks-port":7891,
      "tun":{"auto-detect-interface":true,"auto-route":true,"dns-hijack":true,"enable":true},
      "securityDns":["https://127.0.0.1/dns-query"]})");
    // userRule is empty here, since the groupRule route fills it from the account's customRules
    // when it answers.
    m_groupRules = parseJsonText(R"({"companyRule":["DOMAIN-SUFFIX,corp.example,DIRECT"],
      "defaultRule":["GEOIP,CN,DIRECT","MATCH,PROXY"],"userRule":[],"groupID":7,"version":3})");

    const QString api = QString::fromLatin1(apiPrefix);
    // This helper and the next put the common prefix in front of the path. Routes that lie outside
    // it call route() directly further down.
    auto post = [&](const char *path, bool token, auto handler) {
        route("POST", api + QLatin1String(path), token, handler);
    };
    auto get = [&](const char *path, bool token, auto handler) {
        route("GET", api + QLatin1String(path), token, handler);
    };
    auto plainSuccess = [](const JournalEntry &, BackendAccount *) { return ok(); };

    // The first step of signing in. The password arrives encrypted with the configured key, and
    // one that cannot be read becomes an empty string, which issueBaseToken() never accepts. Bad
    // cipher text and a wrong password therefore get the same refusal.
    post("/base/v4/base-token", false, [this](const JournalEntry &request, BackendAccount *) {
        const ordered_json body = bodyObject(request);
        const std::optional<QString> baseToken =
            issueBaseToken(member(body, "username"),
                           QString::fromUtf8(decryptWithConfiguredKey(member(body, "password"))));
        if (!baseToken)
            return refuse(400, "ERR_PASSWORD_WRONG", "Incorrect e-mail or password");
        ordered_json data = ordered_json::object();
        data["baseToken"] = text(*baseToken);
        return ok(data);
    });
    // The second step of signing in: trades the base token for a session token and ties the
    // session to the device named in the request. That tie is what lets the logout route end this
    // session later. A device whose code is already in the account's list is not added again.
    post("/base/v3/service-token", false, [this](const JournalEntry &request, BackendAccount *) {
        const ordered_json body = bodyObject(request);
        const QString baseToken = member(body, "token");
        const auto owner = m_baseTokens.find(baseToken);
        if (owner == m_baseTokens.end())
            return refuse(401, "ERR_INVALID_TOKEN", "The sign-in has expired");
        // exchange() hands over the prepared token and clears it in one go, so it is given out
        // once. Without one the token is 32 random hex digits.
        const QString session = m_handedOutSessionToken
                                    ? *std::exchange(m_handedOutSessionToken, std::nullopt)
                                    : QUuid::createUuid().toString(QUuid::Id128);
        openSessionUnder(session, owner->second);
        m_sessionDevices[session] = member(body, "deviceCode");
        BackendAccount &account = m_accounts[owner->second];
        bool known = false;
        for (const auto &device : account.devices)
            known =
                known || device.value("code", std::string()) == text(member(body, "deviceCode"));
        if (!known) {
            ordered_json device = ordered_json::object();
            device["isCurrent"] = false;
            device["code"] = body.value("deviceCode", ordered_json());
            // Kept as text, which is what unbindDevices() compares. The demo account starts with
            // two devices, so the first one added gets "102".
            device["deviceID"] = std::to_string(100 + account.devices.size());
            device["isOnline"] = true;
            device["name"] = body.value("deviceName", ordered_json());
            device["os"] = body.value("deviceOs", ordered_json());
            device["type"] = body.value("deviceType", ordered_json());
            device["updatedAt"] = QDateTime::currentMSecsSinceEpoch();
            device["userUuid"] = account.info["uuid"];
            account.devices.push_back(device);
        }
        ordered_json data = ordered_json::object();
        data["deviceCode"] = body.value("deviceCode", ordered_json());
        // In seconds, unlike updatedAt, which is in milliseconds. 30 * 86400 = 2592000 seconds
        // puts the end 30 days from now.
        data["expiresAt"] = QDateTime::currentSecsSinceEpoch() + 30 * 86400;
        data["token"] = text(session);
        return ok(data);
    });
    post("/base/mfa/check", false, [this](const JournalEntry &request, BackendAccount *) {
        const ordered_json body = bodyObject(request);
        const BackendAccount *account = accountForBaseToken(member(body, "token"));
        if (!account)
            return refuse(401, "ERR_INVALID_TOKEN", "The sign-in has expired");
        // first_bind true: the secret is bound already and only a code is asked.
        ordered_json data = ordered_json::object();
        // The mode decides all four members. Off gives false, false and no secret; bound gives
        // true, true and the secret; unbound gives true, false, the secret and a QR address for an
        // authenticator application. A qrCodeUrl set on the account replaces the address built
        // here.
        data["enable_mfa"] = account->mfaMode != MfaMode::off;
        data["first_bind"] = account->mfaMode == MfaMode::bound;
        data["totp_secret"] = nullptr;
        data["qrCode_url"] = nullptr;
        if (account->mfaMode != MfaMode::off)
            data["totp_secret"] = text(account->totpSecret);
        if (account->mfaMode == MfaMode::unbound)
            data["qrCode_url"] = text(account->qrCodeUrl.value_or(otpauthUri(
                QStringLiteral("Plimo X"), member(account->info, "email"), account->totpSecret)));
        return ok(data);
    });
    auto successFlag = [](bool success) {
        ordered_json data = ordered_json::object();
        data["success"] = success;
        return ok(data);
    };
    // The request carries no token, so the account is recognised by its secret. Accounts that are
    // not bound are left out and an empty secret matches nothing. A wrong code is an ordinary
    // reply with success false inside data, not an error status.
    post("/base/v1/totp/valid", false,
         [this, successFlag](const JournalEntry &request, BackendAccount *) {
             const ordered_json body = bodyObject(request);
             const QString secret = member(body, "secret");
             bool known = false;
             for (const auto &[email, account] : m_accounts)
                 known = known || (account.mfaMode == MfaMode::bound && !secret.isEmpty() &&
                                   account.totpSecret == secret);
             return successFlag(known && isValidTotpCode(secret, member(body, "mfa_code")));
         });
    // Names the account by its base token and demands that account's own secret, where the route
    // above accepts the secret of any bound account. A valid code moves an unbound account to
    // bound, after which mfa/check reports first_bind as true. An account that is bound already
    // can pass again and stays bound.
    post("/base/v1/totp/bind", false,
         [this, successFlag](const JournalEntry &request, BackendAccount *) {
             const ordered_json body = bodyObject(request);
             BackendAccount *account = accountForBaseToken(member(body, "token"));
             if (!account)
                 return refuse(401, "ERR_INVALID_TOKEN", "The sign-in has expired");
             const QString secret = member(body, "secret");
             const bool valid = account->mfaMode != MfaMode::off && account->totpSecret == secret &&
                                isValidTotpCode(secret, member(body, "mfa_code"));
             if (valid)
                 account->mfaMode = MfaMode::bound;
             return successFlag(valid);
         });
    post("/base/register/check", false, [this](const JournalEntry &request, BackendAccount *) {
        const ordered_json body = bodyObject(request);
        const QString email = member(body, "email");
        // Comes before the code is taken, so a refused address does not use up its code. An empty
        // address gets the same answer as one that is registered.
        if (email.isEmpty() || m_accounts.contains(email))
            return refuse(400, "ERR_EMAIL_EXISTS", "This e-mail address is already registered");
        if (!takeVerificationCode(email, member(body, "verifyCode")))
            return refuse(400, "ERR_VERIFY_CODE", "The verification code is wrong or has expired");
        const QString password =
            QString::fromUtf8(decryptWithConfiguredKey(member(body, "password")));
        if (password.isEmpty())
            return refuse(400, "ERR_PASSWORD_INVALID", "The password could not be read");
        BackendAccount account;
        account.password = password;
        // Made afresh: an account deleted before, the demo account among them, stays deleted.
        account.info =
            accountInfo(email, QUuid::createUuid().toString(QUuid::WithoutBraces), false);
        m_accounts[email] = account;
        return ok();
    });
    post("/base/register/email/sendCode", false,
         [this](const JournalEntry &request, BackendAccount *) {
             return mailVerificationCode(request, CodePurpose::signUp);
         });
    post("/base/clientUser/forgetPwd/send", false,
         [this](const JournalEntry &request, BackendAccount *) {
             return mailVerificationCode(request, CodePurpose::passwordReset);
         });
    post("/base/clientUser/forgetPwd/check", false,
         [this](const JournalEntry &request, BackendAccount *) {
             return resetForgottenPassword(request);
         });
    // Ends the sessions this device holds for the account; the request carries no token.
    post("/base/logout", false, [this](const JournalEntry &request, BackendAccount *) {
        const ordered_json body = bodyObject(request);
        const QString email = member(body, "email");
        const QString deviceCode = member(body, "deviceCode");
        if (deviceCode.isEmpty() || !m_accounts.contains(email))
            return refuse(400, "ERR_PARAM", "Unknown account or device");
        // A session ends only when both its e-mail and its device match, so the account stays
        // signed in on other devices, and a session without a device entry stays too. The second
        // pass depends on the first: it drops the device entries whose session is no longer there.
        std::erase_if(m_sessionTokens, [&](const auto &session) {
            const auto device = m_sessionDevices.find(session.first);
            return session.second == email && device != m_sessionDevices.end() &&
                   device->second == deviceCode;
        });
        std::erase_if(m_sessionDevices, [this](const auto &session) {
            return !m_sessionTokens.contains(session.first);
        });
        return ok();
    });
    post("/base/clientUser/V2Offline", false,
         [this](const JournalEntry &request, BackendAccount *) { return unbindDevices(request); });
    get("/c-end/user-info", true, [this](const JournalEntry &, BackendAccount *account) {
        // A copy, so the one-time newToken goes into this reply only and the stored record keeps
        // its null.
        ordered_json info = account->info;
        if (m_handedOutUserInfoNewToken) {
            const QString token = *std::exchange(m_handedOutUserInfoNewToken, std::nullopt);
            openSessionUnder(token, member(info, "email"));
            info["newToken"] = token.toStdString();
        }
        return ok(info, true);
    });
    get("/device/list", true, [](const JournalEntry &request, BackendAccount *account) {
        ordered_json devices = account->devices;
        Q_UNUSED(request);
        return ok(devices);
    });
    post("/clientUser/modifyPwd", true,
         [this](const JournalEntry &request, BackendAccount *account) {
             const ordered_json body = bodyObject(request);
             const QString oldPassword =
                 QString::fromUtf8(decryptWithConfiguredKey(member(body, "oldPwd")));
             const QString newPassword =
                 QString::fromUtf8(decryptWithConfiguredKey(member(body, "newPwd")));
             // An account without a password is refused even when the old password sent is empty
             // as well; its first one is set through initPwd.
             if (account->password.isEmpty() || oldPassword != account->password)
                 return refuse(400, "ERR_PASSWORD_WRONG", "The current password is incorrect");
             if (newPassword.isEmpty())
                 return refuse(400, "ERR_PASSWORD_INVALID", "The password could not be read");
             account->password = newPassword;
             return ok();
         });
    // The first password of an account made without one.
    post("/clientUser/initPwd", true, [this](const JournalEntry &request, BackendAccount *account) {
        const QString password =
            QString::fromUtf8(decryptWithConfiguredKey(member(bodyObject(request), "password")));
        // This route asks for no old password, so it must not replace an existing one; such
        // changes go through modifyPwd.
        if (!account->password.isEmpty())
            return refuse(400, "ERR_PASSWORD_EXISTS", "This account has a password already");
        if (password.isEmpty())
            return refuse(400, "ERR_PASSWORD_INVALID", "The password could not be read");
        account->password = password;
        account->info["pwdIsNull"] = false;
        return ok();
    });
    post("/clientUser/destroyData", true,
         [this](const JournalEntry &request, BackendAccount *account) {
             // Read before the account is erased, since account points into the map and is invalid
             // afterwards.
             const QString email = member(account->info, "email");
             const QString token =
                 QString::fromUtf8(request.header("x-token").value_or(QByteArray()));
             m_sessionTokens.erase(token);
             m_accounts.erase(email);
             return ok();
         });
    post("/clientUser/initDataV2", true,
         [this](const JournalEntry &, BackendAccount *) { return ok(m_companyConfig); });
    // Encrypts the payload under the caller's own key and sends it as one text in data.ciphertext.
    // It dereferences the account, so it may only serve routes that are registered with a token.
    auto cipherReply = [this](BackendAccount *account, const ordered_json &payload) {
        ordered_json data = ordered_json::object();
        data["ciphertext"] =
            text(encryptForAccount(*account, QByteArray::fromStdString(payload.dump())));
        return ok(data, true);
    };
    get("/c-end/drop-off-points/get", true,
        [this, cipherReply](const JournalEntry &, BackendAccount *account) {
            return cipherReply(account, m_dropOffPoints);
        });
    get("/dropOffPointV3/get", true,
        [this, cipherReply](const JournalEntry &, BackendAccount *account) {
            ordered_json payload = ordered_json::object();
            payload["dropOffPointViewModel"] = m_dropOffPoints;
            payload["exclusiveLines"] = m_exclusiveLines;
            return cipherReply(account, payload);
        });
    get("/c-end/store/free-lines", false, [this](const JournalEntry &, BackendAccount *) {
        // Served without a token and therefore as plain JSON, since there is no account whose key
        // could encrypt it. The loop copies each point, so removing status leaves m_dropOffPoints
        // unchanged for the other routes.
        ordered_json free = ordered_json::array();
        for (ordered_json point : m_dropOffPoints) {
            if (point.is_object())
                point.erase("status");
            free.push_back(point);
        }
        return ok(free, true);
    });
    get("/pickUpPointV2/getInfo", true,
        [this, cipherReply](const JournalEntry &, BackendAccount *account) {
            return cipherReply(account, m_pickUpPoints);
        });
    get("/c-end/pick-up-points/config", true,
        [this, cipherReply](const JournalEntry &, BackendAccount *account) {
            return cipherReply(account, m_remoteCoreConfig);
        });
    get("/pickUpPointV3/config", true,
        [this, cipherReply](const JournalEntry &, BackendAccount *account) {
            return cipherReply(account, m_remoteCoreConfig);
        });
    get("/groupRule/getV3", true,
        [this, cipherReply](const JournalEntry &, BackendAccount *account) {
            // The company and default rules are shared by the accounts. userRule is filled in on a
            // copy, so the rules of one account do not show up in the reply to another.
            ordered_json rules = m_groupRules;
            rules["userRule"] = account->customRules;
            return cipherReply(account, rules);
        });
    get("/clientUser/accelerateApps/get", true, [](const JournalEntry &, BackendAccount *account) {
        ordered_json apps = ordered_json::array();
        for (const auto &[id, accelerated] : account->acceleratedApps) {
            ordered_json app = ordered_json::object();
            // Spelled with a capital here, while the adjust route below reads the lower-case id.
            app["Id"] = text(id);
            app["name"] = text(QStringLiteral("Application ") + id);
            app["remark"] = "";
            app["accelerated"] = accelerated;
            apps.push_back(app);
        }
        ordered_json data = ordered_json::object();
        data["companyEnabled"] = true;
        data["accelerateApps"] = apps;
        return ok(data, true);
    });
    post("/clientUser/accelerateApps/adjust", true,
         [](const JournalEntry &request, BackendAccount *account) {
             const ordered_json body = bodyObject(request);
             // Only the account's own applications change; an unknown id adds none.
             for (const auto &change : body.value("privateConfig", ordered_json::array())) {
                 // An entry that is not an object or has no text id is passed over and the others
                 // still apply. This has to come before change["id"], because a const object must
                 // not be indexed with a key it lacks.
                 if (!change.is_object() || !change.value("id", ordered_json()).is_string())
                     continue;
                 const auto app = account->acceleratedApps.find(
                     QString::fromStdString(change["id"].get<std::string>()));
                 // An entry without the accelerated member counts as false and switches the
                 // application off.
                 if (app != account->acceleratedApps.end())
                     app->second = change.value("accelerated", false);
             }
             return ok();
         });
    get("/v1/clientUser/rules/get", true, [](const JournalEntry &, BackendAccount *account) {
        ordered_json data = ordered_json::object();
        data["id"] = "rules-" + account->info.value("uuid", std::string());
        data["rules"] = account->customRules;
        data["version"] = account->customRulesVersion;
        return ok(data);
    });
    post("/v1/clientUser/rules/edit", true,
         [](const JournalEntry &request, BackendAccount *account) {
             const ordered_json body = bodyObject(request);
             // contains() comes first because body is const and may lack the key. The version
             // grows only when a list is stored, so a client can tell from it whether its own copy
             // is out of date.
             if (body.contains("ruleArr") && body["ruleArr"].is_array()) {
                 account->customRules = body["ruleArr"];
                 ++account->customRulesVersion;
             }
             return ok();
         });
    post("/clientUser/accelerate/enable", true, plainSuccess);
    get("/clientUser/regionalRestrict/check", true, plainSuccess);
    post("/report/problem/add", true, plainSuccess);
    post("/report/diagLog/upload", true, [](const JournalEntry &request, BackendAccount *) {
        // The file is found by its part name and then compared with two request headers, its
        // checksum and its name. The checksum is compared as lower-case hex text, so the same
        // digest in capitals is refused.
        const auto file = std::find_if(
            request.parts.cbegin(), request.parts.cend(),
            [](const ReceivedPart &part) { return part.name == QStringLiteral("file"); });
        if (file == request.parts.cend())
            return refuse(400, "ERR_NO_FILE", "No file was uploaded");
        // The service keeps a log only when it arrived whole and under the name it was sent as.
        const QByteArray md5 =
            QCryptographicHash::hash(file->content, QCryptographicHash::Md5).toHex();
        if (request.header("vantoplus-log-md5").value_or(QByteArray()) != md5)
            return refuse(400, "ERR_MD5", "The log does not match its checksum");
        if (QString::fromUtf8(request.header("vantoplus-log-name").value_or(QByteArray())) !=
            file->fileName)
            return refuse(400, "ERR_NAME", "The log name does not match the file");
        return ok();
    });
    post("/client/exception/checkPoint", true, plainSuccess);
    get("/workTicket/list/query", true,
        [](const JournalEntry &, BackendAccount *account) { return ok(account->tickets); });
    get("/workTicket/desc/query", true, [](const JournalEntry &request, BackendAccount *account) {
        const qint64 orderId =
            request.queryValue(QStringLiteral("orderId")).value_or(QString()).toLongLong();
        // Reading a conversation marks its support answers read.
        bool unread = false;
        // The flag is worked out over the whole list after this ticket has been marked. With 1000
        // and 1001 unread, opening 1000 leaves the flag true because of 1001, and opening 1001
        // next clears it.
        for (auto &ticket : account->tickets) {
            if (ticket.value("orderId", qint64(0)) == orderId)
                ticket["userReadStatus"] = "1";
            unread = unread || ticket.value("userReadStatus", std::string()) == "0";
        }
        account->hasUnreadReply = unread;
        const auto replies = account->ticketReplies.find(orderId);
        return ok(replies == account->ticketReplies.end() ? ordered_json::array() : replies->second,
                  true);
    });
    // The content and the e-mail come from the query, the images from the multipart body. The
    // number is taken from a counter that grows by one with each ticket. A new ticket starts as
    // read, since support has not answered it yet.
    post("/workTicket/create", true, [this](const JournalEntry &request, BackendAccount *account) {
        ordered_json ticket = ordered_json::object();
        const qint64 orderId = m_nextOrderId++;
        ticket["feedbackContent"] =
            text(request.queryValue(QStringLiteral("content")).value_or(QString()));
        ticket["images"] = keepTicketImages(request);
        ticket["orderId"] = orderId;
        ticket["orderStatus"] = "1";
        ticket["userEmail"] = text(request.queryValue(QStringLiteral("email")).value_or(QString()));
        ticket["userReadStatus"] = "1";
        ticket["createTimestamp"] = QDateTime::currentMSecsSinceEpoch();
        account->tickets.push_back(ticket);
        account->ticketReplies[orderId] = ordered_json::array();
        return ok();
    });
    post("/workTicket/reply", true, [this](const JournalEntry &request, BackendAccount *account) {
        const qint64 orderId =
            request.queryValue(QStringLiteral("orderId")).value_or(QString()).toLongLong();
        // The last argument marks the reply as the user's own. The unread state is left alone,
        // unlike in addSupportReply().
        appendTicketReply(*account, orderId,
                          request.queryValue(QStringLiteral("content")).value_or(QString()),
                          keepTicketImages(request), false);
        return ok();
    });
    post("/workTicket/close", true, [](const JournalEntry &request, BackendAccount *account) {
        const ordered_json body = bodyObject(request);
        for (auto &ticket : account->tickets) {
            // The two JSON values are compared with their types: the number 1000 closes the ticket
            // of that order, the text "1000" does not.
            if (body.contains("orderId") && ticket["orderId"] == body["orderId"])
                ticket["orderStatus"] = "2";
        }
        return ok();
    });
    // The support desk's side, for tests and the demo: an answer by support to one of the
    // account's tickets, which the user has not read yet.
    route(
        "POST", QStringLiteral("/standin/workTicket/supportReply"), true,
        [this](const JournalEntry &request, BackendAccount *account) {
            const qint64 orderId =
                request.queryValue(QStringLiteral("orderId")).value_or(QString()).toLongLong();
            if (!addSupportReply(*account, orderId,
                                 request.queryValue(QStringLiteral("content")).value_or(QString())))
                return refuse(404, "ERR_NO_TICKET", "No such ticket");
            return ok();
        });
    get("/workTicket/unread/query", true, [](const JournalEntry &, BackendAccount *account) {
        ordered_json data = ordered_json::object();
        data["flag"] = account->hasUnreadReply;
        // The account holds a flag and not a number, so the count is 1 however many answers are
        // waiting.
        data["unReadCount"] = account->hasUnreadReply ? 1 : 0;
        return ok(data);
    });
    // The reply has no code, msg and data around it, which is why it is made with json() and not
    // with ok().
    route("GET", QStringLiteral("/getIpInfo"), true, [](const JournalEntry &, BackendAccount *) {
        return json(
            parseJsonText(R"({"request":"127.0.0.1","startIp":"127.0.0.0","endIP":"127.255.255.255",
          "country":"Loopback","country_code":"DE","province":"","city":"Local","isp":"Loopback","source":"standin"})"));
    });
    route("GET", QStringLiteral("/cdn-cgi/trace"), false,
          [this](const JournalEntry &request, BackendAccount *) { return tracePage(request); });
    route("GET", QLatin1String(repairPagePath), false,
          [](const JournalEntry &, BackendAccount *) { return repairPage(); });
    // Needs no token, because a browser opens this page before anyone has signed in. What lets it
    // through is the client code in the query.
    route("GET", QLatin1String(webSignInPath), false,
          [this](const JournalEntry &request, BackendAccount *) { return webSignInPage(request); });
    route(
        "POST", QLatin1String(webSignInPath), false,
        [this](const JournalEntry &request, BackendAccount *) { return webSignInSubmit(request); });
}

// Keeps the uploaded images of a request and returns their addresses for the ticket record. Parts
// under another name are passed over, and without an image the result is an empty array.
// dispatch() later serves the bytes from the same path.
ordered_json BackendServer::keepTicketImages(const JournalEntry &request) {
    ordered_json urls = ordered_json::array();
    for (const ReceivedPart &part : request.parts) {
        if (part.name != QLatin1String("vantoImage"))
            continue;
        // The stand-in's own name for the upload, so a file name never becomes part of a path.
        const QString suffix =
            part.contentType == "image/png" ? QStringLiteral(".png") : QStringLiteral(".jpg");
        // The number follows from how many images are held: with two stored, a PNG upload is named
        // 3.png. Types other than PNG get the .jpg ending, but the image is served with the
        // content type it was uploaded under.
        const QString path =
            QStringLiteral("/standin/ticketImages/%1%2").arg(m_ticketImages.size() + 1).arg(suffix);
        m_ticketImages[path] = {part.contentType, part.content};
        keepTicketImageFile(path, part.content);
        QUrl url = baseUrl();
        url.setPath(path);
        urls.push_back(text(url.toString()));
    }
    return urls;
}

void BackendServer::appendTicketReply(BackendAccount &account, qint64 orderId,
                                      const QString &content, const ordered_json &images,
                                      bool fromSupport) {
    // operator[] adds a null entry for an order that has no conversation yet, and the check below
    // turns it into an array before anything is appended.
    ordered_json &replies = account.ticketReplies[orderId];
    if (!replies.is_array())
        replies = ordered_json::array();
    ordered_json reply = ordered_json::object();
    // Numbered from the length of the list: the demo ticket has one answer, so the next one gets
    // 2. Replies are added at the end, which keeps them in the order they were made.
    reply["replyId"] = replies.size() + 1;
    reply["orderId"] = orderId;
    reply["replyContent"] = text(content);
    reply["images"] = images;
    reply["createTimestamp"] = QDateTime::currentMSecsSinceEpoch();
    reply["type"] = fromSupport ? "0" : "1";
    replies.push_back(reply);
}

bool BackendServer::addSupportReply(BackendAccount &account, qint64 orderId, const QString &content,
                                    const QStringList &imageUrls) {
    // The ticket is looked for before anything changes, so an unknown orderId returns false and
    // leaves no conversation behind. The pointer stays valid across appendTicketReply(), because
    // that method changes ticketReplies and not tickets.
    ordered_json *found = nullptr;
    for (auto &ticket : account.tickets) {
        if (ticket.value("orderId", qint64(0)) == orderId)
            found = &ticket;
    }
    if (!found)
        return false;
    ordered_json images = ordered_json::array();
    for (const QString &url : imageUrls)
        images.push_back(text(url));
    appendTicketReply(account, orderId, content, images, true);
    (*found)["userReadStatus"] = "0";
    // Set together with the mark on the ticket: the unread route reads this flag, while the
    // conversation route works it out again from the marks.
    account.hasUnreadReply = true;
    return true;
}

// Checks a password for both the base-token route and the web form. An unknown address, an account
// without a password and a wrong password all give nullopt, so callers cannot tell them apart. The
// empty-password test is needed because an empty input would otherwise match an account that has
// none. The new token is 32 random hex digits, filed under the account's e-mail.
std::optional<QString> BackendServer::issueBaseToken(const QString &email,
                                                     const QString &password) {
    const auto account = m_accounts.find(email);
    if (account == m_accounts.end() || account->second.password.isEmpty() ||
        account->second.password != password)
        return std::nullopt;
    const QString baseToken = QUuid::createUuid().toString(QUuid::Id128);
    m_baseTokens[baseToken] = account->first;
    return baseToken;
}

QUrl BackendServer::webSignInUrl() const {
    QUrl url = baseUrl();
    url.setPath(QLatin1String(webSignInPath));
    return url;
}

// The keys are added in the order clientCodeProblem() expects, and ordered_json keeps that order
// in the text. Base64 can contain plus, slash and equals signs, so the cipher text is
// percent-encoded before it goes into the query. The time is part of the code, so the address
// works only for a limited while.
QString BackendServer::clientSignInAddress() const {
    nlohmann::ordered_json code = nlohmann::ordered_json::object();
    code["scheme"] = "vantoqor://";
    code["currentDate"] = QDateTime::currentMSecsSinceEpoch();
    code["clientId"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    code["deviceType"] = "windows";
    code["downloadSource"] = "windows_official";
    const QString cipher = encryptWithConfiguredKey(QByteArray::fromStdString(code.dump()));
    return webSignInUrl().toString() + QStringLiteral("?clientCode=") +
           QString::fromLatin1(QUrl::toPercentEncoding(cipher));
}

// An empty result means that the code is accepted; otherwise the text names the first rule it
// breaks and goes onto the refusal page. The order of the steps matters: single values are read
// only after the key list has been compared, since document is const and must not be indexed with
// a missing key.
QString BackendServer::clientCodeProblem(const QString &clientCode) const {
    if (clientCode.isEmpty())
        return QStringLiteral("the clientCode parameter is missing");
    const QByteArray plain = decryptWithConfiguredKey(clientCode);
    if (plain.isEmpty())
        return QStringLiteral("the clientCode does not decrypt");
    const ordered_json document = ordered_json::parse(plain.toStdString(), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return QStringLiteral("the clientCode is not a JSON object");
    QStringList keys;
    for (const auto &item : document.items())
        keys << QString::fromStdString(item.key());
    const QStringList expected{"scheme", "currentDate", "clientId", "deviceType", "downloadSource"};
    // The lists are compared in order, so an extra, a missing and a moved key are each reported.
    if (keys != expected)
        return QStringLiteral("the clientCode has the keys %1 instead of %2")
            .arg(keys.join(QLatin1Char(',')), expected.join(QLatin1Char(',')));
    if (member(document, "scheme") != QLatin1String(webSignInCallbackScheme) + QLatin1String("://"))
        return QStringLiteral("the clientCode names another scheme");
    if (!document["currentDate"].is_number_integer())
        return QStringLiteral("the clientCode's currentDate is not an integer");
    // Taking the absolute value limits the difference in both directions, so a date ahead of this
    // machine's clock is refused too once it is more than clientCodeLifetime away.
    const qint64 age = QDateTime::currentMSecsSinceEpoch() - document["currentDate"].get<qint64>();
    if (std::chrono::milliseconds(std::abs(age)) > clientCodeLifetime)
        return QStringLiteral("the clientCode's currentDate is not recent");
    const QString clientId = member(document, "clientId");
    const QUuid uuid = QUuid::fromString(clientId);
    // fromString() also reads the form with braces, which has 38 characters. The length test
    // admits only the bare form of 32 digits and 4 dashes, and version and variant then rule out
    // UUIDs made in another way than at random.
    if (clientId.size() != 36 || uuid.isNull() || uuid.version() != QUuid::Random ||
        uuid.variant() != QUuid::DCE)
        return QStringLiteral("the clientCode's clientId is not a random UUID");
    if (member(document, "deviceType") != QLatin1String("windows"))
        return QStringLiteral("the clientCode's deviceType is not windows");
    if (member(document, "downloadSource") != QLatin1String("windows_official"))
        return QStringLiteral("the clientCode's downloadSource is not windows_official");
    return {};
}

HttpResponse BackendServer::webSignInPage(const JournalEntry &request) const {
    const QString clientCode = request.queryValue(QStringLiteral("clientCode")).value_or(QString());
    // The page is checked and shown without storing anything, so it can be loaded again for as
    // long as the client code is recent.
    if (const QString problem = clientCodeProblem(clientCode); !problem.isEmpty())
        return refusalPage(problem);
    return signInFormPage(clientCode, QString(), QString());
}

HttpResponse BackendServer::webSignInSubmit(const JournalEntry &request) {
    const QByteArray contentType = request.header("content-type").value_or(QByteArray());
    // Only the start is compared, so a charset parameter may follow the type.
    if (!contentType.startsWith("application/x-www-form-urlencoded"))
        return refusalPage(QStringLiteral("the form is not form-urlencoded"));
    const QMap<QString, QString> fields = formFields(request.body);
    const QString clientCode = fields.value(QStringLiteral("clientCode"));
    // Checked again although the page was, because the field comes from the browser and the code
    // may have grown too old while the form was open.
    if (const QString problem = clientCodeProblem(clientCode); !problem.isEmpty())
        return refusalPage(problem);
    const QString email = fields.value(QStringLiteral("email")).trimmed();
    // The form sends the password itself, protected by TLS alone, so it is not decrypted here as
    // it is in the base-token route. On failure the form comes back with the e-mail filled in and
    // the password field empty.
    const std::optional<QString> baseToken =
        issueBaseToken(email, fields.value(QStringLiteral("password")));
    if (!baseToken)
        return signInFormPage(clientCode, email, QStringLiteral("Incorrect e-mail or password"));
    // The redirect goes to the application's scheme only, whatever the form carried.
    QByteArray location = QByteArray(webSignInCallbackScheme) + "://auth" +
                          m_webSignInCallbackPath.toUtf8() +
                          "?token=" + QUrl::toPercentEncoding(*baseToken);
    // With m_webSignInOmitsType set, the redirect carries the token and nothing else.
    if (!m_webSignInOmitsType)
        location += QByteArray("&type=") + webSignInFlag;
    // A browser follows the Location header and so hands the token to the application. It is a
    // base token, which still has to be exchanged at the service-token route for a session.
    HttpResponse response = htmlPage(302, "<!DOCTYPE html><title>Signing in</title>");
    response.headers.append({"Location", location});
    return response;
}

// The trace page's "key=value" lines, the way the public CDN page writes them.
HttpResponse BackendServer::tracePage(const JournalEntry &request) const {
    // An IPv4 client can appear as an IPv4-mapped IPv6 address, and it is turned back so that the
    // page shows the plain IPv4 form. This comes before the IPv6 mode is looked at, so a mapped
    // client counts as IPv4 there and is replaced by the fixed IPv6 address.
    QHostAddress client = request.peerAddress;
    bool mapped = false;
    if (const quint32 v4 = client.toIPv4Address(&mapped); mapped)
        client = QHostAddress(v4);
    if (m_traceIpv6Mode && client.protocol() != QAbstractSocket::IPv6Protocol)
        client = QHostAddress(QString::fromLatin1(traceIpv6Address));
    const QByteArray host = request.header("host").value_or(QByteArray());
    // A list of pairs keeps the lines in this order, where a map would sort them. The time is in
    // seconds with three decimals: 1733000000123 milliseconds are written as 1733000000.123.
    const QList<std::pair<QByteArray, QByteArray>> lines{
        {"fl", "1f1"},
        {"h", host},
        {"ip", client.toString().toLatin1()},
        {"ts", QByteArray::number(QDateTime::currentMSecsSinceEpoch() / 1000.0, 'f', 3)},
        {"visit_scheme", "https"},
        {"uag", request.header("user-agent").value_or(QByteArray())},
        {"colo", "FRA"},
        {"sliver", "none"},
        {"http", "http/1.1"},
        {"loc", "DE"},
        {"tls", "TLSv1.3"},
        {"sni", "plaintext"},
        {"warp", "off"},
        {"gateway", "off"},
        {"rbi", "off"},
        {"kex", "X25519"},
    };
    HttpResponse response;
    response.contentType = "text/plain";
    for (const auto &[key, value] : lines)
        response.body += key + '=' + value + '\n';
    return response;
}

// Accepts connections but neither reads from them nor answers, so a client that waits for a reply
// is left to its own timeout.
SilentListener::SilentListener(QObject *parent)
    : QObject(parent), m_server(std::make_unique<QTcpServer>()) {}

SilentListener::~SilentListener() = default;

bool SilentListener::listen() {
    connect(m_server.get(), &QTcpServer::newConnection, this, [this] {
        // The queue of a QTcpServer is limited, so waiting sockets are taken off it and counted.
        // As children of this object they are deleted with it and not with the server's queue.
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            ++m_accepted;
            socket->setParent(this);
        }
    });
    // Port 0 lets the system choose a free port, which port() reports afterwards. The signal is
    // connected first, so no connection can arrive unnoticed.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 SilentListener::port() const {
    return m_server->serverPort();
}

} // namespace vendorsim
