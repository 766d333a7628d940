/*
 * Sends HTTP requests and turns replies and failures alike into an ApiResult, writing masked log
 * blocks on the way. getRequest and postRequest feed sendRequest, which runs attemptRequest again
 * for as long as it yields nothing. An attempt checks the connection, completes the headers, logs,
 * sends and may take over a renewed session token. Its outcome then goes through toHttpResult for
 * a reply or toErrorResult for a failure. Masking by name rests on isSecretName, for headers,
 * query items, form fields and JSON keys.
 */
#include "app/api/requestpipeline.h"

#include "app/api/connectivity.h"
#include "app/api/models/recordruntime.h"
#include "app/frame/appcontext.h"
#include "app/frame/appfiles.h"
#include "app/frame/applogger.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "app/frame/workerjob.h"

#include <QDateTime>
#include <QRegularExpression>

#include <array>
#include <cctype>
#include <set>
#include <string_view>

namespace app {

namespace {

// A name compared without case, "_" and "-": "refresh_token", "refreshToken" and
// "Refresh-Token" are one name.
std::string plainName(std::string_view name) {
    std::string plain;
    plain.reserve(name.size());
    for (const char c : name) {
        if (c != '_' && c != '-')
            plain.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    }
    return plain;
}

// Every token, password and secret of the records and of the headers ends in one of these
// (x-token, New-Token, baseToken, frpsAuthenticationToken, oldPwd, totp_secret, apiKey, ...).
constexpr std::array<std::string_view, 8> secretEndings{
    "token", "secret", "password", "passwd", "pwd", "apikey", "privatekey", "accesskey"};

// Secrets under other names: credentials of HTTP, one-time codes, the URL that carries the
// two-factor secret, and the rules payload, which the program's own key decrypts.
const std::set<std::string, std::less<>> &otherSecretNames() {
    // The entries stand in the form plainName gives, lower case without "_" and "-"; an entry
    // spelled "set-cookie" would never match.
    static const std::set<std::string, std::less<>> names{
        "authorization", "proxyauthorization", "cookie",  "setcookie",
        "credential",    "credentials",        "mfacode", "verifycode",
        "qrcodeurl",     "ciphertext"};
    return names;
}

// The endings are compared after plainName, so "X-Api-Key" becomes "xapikey" and matches "apikey".
// The other names match only as a whole.
bool isSecretName(std::string_view name) {
    const std::string plain = plainName(name);
    for (const std::string_view ending : secretEndings) {
        if (plain.ends_with(ending))
            return true;
    }
    return otherSecretNames().contains(plain);
}

bool isSecretName(const QString &name) {
    const std::string utf8 = name.toStdString();
    return isSecretName(std::string_view(utf8));
}

QString masked() {
    return QStringLiteral("***");
}

// A duration as hours:minutes:seconds.microseconds, "0:00:10.000000".
QString durationText(std::chrono::milliseconds duration) {
    // 83456 ms gives 0 hours, 1 minute, 23 seconds and a rest of 456 ms, which times 1000 fills
    // the six digits: "0:01:23.456000". The hours are neither padded nor wrapped at 24.
    const qint64 ms = duration.count();
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000)
        .arg((ms / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms % 1000) * 1000, 6, 10, QLatin1Char('0'));
}

// Masks nothing itself: callers pass a map that has been through maskSecretHeaders.
QString mapText(const HeaderMap &map) {
    QStringList entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        entries.append(it.key() + QStringLiteral(": ") + it.value());
    return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString queryText(const std::optional<QueryParameters> &query) {
    if (!query)
        return QStringLiteral("null");
    QStringList entries;
    // A parameter without a value shows as null even under a secret name, since there is nothing
    // to hide.
    for (const auto &[key, value] : *query) {
        entries.append(key + QStringLiteral(": ") +
                       (!value              ? QStringLiteral("null")
                        : isSecretName(key) ? masked()
                                            : *value));
    }
    return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString bodyText(const RequestBody &body) {
    if (std::holds_alternative<std::monostate>(body))
        return QStringLiteral("null");
    // The text is decoded again only for the log, because masking needs the keys; the request
    // still sends the text as it was given.
    if (const auto *text = std::get_if<JsonText>(&body)) {
        const std::optional<nlohmann::ordered_json> value = parseBoundedJson(
            std::string_view(text->text.constData(), std::size_t(text->text.size())));
        // A text that is not JSON is not shown: nothing tells where a secret might sit in it.
        return value ? maskedJsonText(*value)
                     : QStringLiteral("<%1 bytes of text>").arg(text->text.size());
    }
    if (const auto *map = std::get_if<nlohmann::ordered_json>(&body))
        return maskedJsonText(*map);
    // The last alternative: a body kind not handled above would make this get throw
    // std::bad_variant_access, so a new kind needs its own branch before it.
    const auto &form = std::get<MultipartForm>(body);
    QStringList parts;
    for (const auto &[name, value] : form.fields)
        parts.append(name + QStringLiteral(": ") + (isSecretName(name) ? masked() : value));
    // Files show their name and size only; their content stays out of the log.
    for (const MultipartFile &file : form.files)
        parts.append(file.field + QStringLiteral(": ") + file.fileName +
                     QStringLiteral(" (%1 bytes)").arg(file.content.size()));
    return QStringLiteral("FormData{") + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

HeaderMap replyHeaderMap(const HttpReply &reply) {
    HeaderMap map;
    for (const auto &[name, value] : reply.headers)
        map.insert(QString::fromLatin1(name), QString::fromUtf8(value));
    return map;
}

QString nowText() {
    return QString::number(QDateTime::currentMSecsSinceEpoch());
}

// Scheme, host and port must all agree, while the path does not count. A port left out stands for
// the default of the scheme, so an https URL without a port equals one with port 443. Without
// settings no URL is of the API.
bool isApiOrigin(const QUrl &url) {
    if (!AppContext::instance().hasConfig())
        return false;
    const QUrl api(AppContext::instance().config().apiBaseUrl);
    return api.isValid() && url.scheme().compare(api.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(api.host(), Qt::CaseInsensitive) == 0 &&
           url.port(url.scheme() == QLatin1String("http") ? 80 : 443) ==
               api.port(api.scheme() == QLatin1String("http") ? 80 : 443);
}

} // namespace

namespace {

std::string scalarText(const nlohmann::ordered_json &value) {
    // The replace handler writes a substitute character for bytes that are not valid UTF-8; the
    // default handler would throw, and a log line would then turn a good reply into an error.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Written as it is read, without a masked copy: a large reply costs no second tree.
void appendMaskedJson(std::string &out, const nlohmann::ordered_json &value, int depth) {
    // Scalars come before the depth check because they nest nothing.
    if (!value.is_object() && !value.is_array()) {
        out += scalarText(value);
        return;
    }
    // Deeper than any reply may nest: nothing says what it holds.
    if (depth >= maxJsonNesting) {
        out += "\"***\"";
        return;
    }
    const bool isObject = value.is_object();
    out += isObject ? '{' : '[';
    bool first = true;
    for (auto it = value.cbegin(); it != value.cend(); ++it) {
        if (!first)
            out += ',';
        first = false;
        // Only objects have keys: asking an array iterator for its key throws.
        if (isObject) {
            // The key is written as a JSON string, so quotes and control characters in it are
            // escaped.
            out += scalarText(nlohmann::ordered_json(it.key()));
            out += ':';
            // The value is hidden whole, whatever its type, and nothing below it is visited:
            // {"id":7,"token":["a","b"]} gives {"id":7,"token":"***"}.
            if (isSecretName(std::string_view(it.key()))) {
                out += "\"***\"";
                continue;
            }
        }
        appendMaskedJson(out, *it, depth + 1);
    }
    out += isObject ? '}' : ']';
}

} // namespace

QString maskedJsonText(const nlohmann::ordered_json &value) {
    std::string out;
    appendMaskedJson(out, value, 0);
    return QString::fromStdString(out);
}

HeaderMap maskSecretHeaders(const HeaderMap &headers) {
    // Works on a copy, because the same headers are sent afterwards with their real values. The
    // names stay, so the log still tells which headers were there.
    HeaderMap result = headers;
    for (auto it = result.begin(); it != result.end(); ++it) {
        if (isSecretName(it.key()))
            it.value() = masked();
    }
    return result;
}

QString maskedLogText(const QString &text) {
    // Keeps the user name and hides the password: "://bob:pw1@" becomes "://bob:***@".
    static const QRegularExpression userInfo(QStringLiteral(R"((://[^/\s:@]*):[^/\s@]*@)"));
    // Group 2 is the name and group 3 the value. The value ends at a separator or at white space,
    // so words that follow a URL in a message are kept.
    static const QRegularExpression queryItem(
        QStringLiteral(R"(([?&;])([^=&#;?\s]+)=([^&#;\s]*))"));
    // The user info is replaced first, since the loop below copies by offsets into result, which
    // must not change any more.
    QString result = text;
    result.replace(userInfo, QStringLiteral("\\1:***@"));
    QString out;
    out.reserve(result.size());
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = queryItem.globalMatch(result);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Names are compared decoded, so "refresh%5Ftoken" counts as "refresh_token"; the text
        // written out keeps its encoded form.
        const QString name = QUrl::fromPercentEncoding(match.captured(2).toUtf8());
        if (!isSecretName(name))
            continue;
        // Copies up to the value, then skips it. In "?id=7&token=abc&x=1" the value spans offsets
        // 12 to 15: the first 12 characters are copied, "***" is added and last becomes 15, which
        // leaves "&x=1" for the end.
        out += QStringView(result).mid(last, match.capturedStart(3) - last);
        out += masked();
        last = match.capturedEnd(3);
    }
    // With no secret name found, last is still 0 and this copies the whole text.
    out += QStringView(result).mid(last);
    return out;
}

QString maskedLogText(const QUrl &url) {
    return maskedLogText(url.toString());
}

QString acceptLanguageOf(const AppLocaleCodes &locale) {
    // An empty part is written as the word null: language "de" without a country gives "de_null".
    const QString null = QStringLiteral("null");
    return (locale.language.isEmpty() ? null : locale.language) + QLatin1Char('_') +
           (locale.country.isEmpty() ? null : locale.country);
}

ApiResult toHttpResult(const HttpReply &reply) {
    // Hands over a copy, so the caller's reply keeps its body; the other form moves the body out.
    return toHttpResult(HttpReply(reply));
}

ApiResult toHttpResult(HttpReply &&reply) {
    if (reply.statusCode >= 200 && reply.statusCode <= 299)
        return {QStringLiteral("success"), QStringLiteral("network error"), std::move(reply.data),
                reply.statusCode};
    // This exception is no RequestFailure, so toErrorResult takes its general branch: the result
    // has the plain "Network error" message and no body, and only the status tells more.
    ApiResult result = toErrorResult(std::runtime_error("status outside 2xx"));
    result.httpStatus = reply.statusCode;
    return result;
}

ApiResult toErrorResult(const std::exception &error) {
    // The kind is known only for a RequestFailure; other exceptions get one general message, and
    // their own text is not passed on.
    const auto *failure = dynamic_cast<const RequestFailure *>(&error);
    if (!failure)
        return {std::nullopt, QStringLiteral("Network error"), std::nullopt};
    switch (failure->kind()) {
    case RequestFailureKind::connectionTimeout:
    case RequestFailureKind::sendTimeout:
    case RequestFailureKind::receiveTimeout:
        return {std::nullopt, QStringLiteral("Network error(Time out)"), std::nullopt};
    case RequestFailureKind::badCertificate:
    case RequestFailureKind::cancel:
    case RequestFailureKind::connectionError:
        return {std::nullopt,
                QStringLiteral("Network error\uFF08") + toString(failure->kind()) +
                    QStringLiteral("\uFF09"),
                std::nullopt};
    case RequestFailureKind::unknown:
        return {std::nullopt, QStringLiteral("Network error(unknown)"), std::nullopt};
    case RequestFailureKind::badResponse:
        break;
    }
    // Only badResponse leaves the switch this way, and it always carries a reply, so the optional
    // is read without a check.
    const HttpReply &reply = *failure->reply();
    const QString withoutEnvelope =
        QStringLiteral("Network error\uFF08errorCode=%1\uFF09").arg(reply.statusCode);
    // Used whenever the body does not hold both a text code and a text message. A 502 with an HTML
    // page ends with errorCode=502 in its message and no data.
    const ApiResult unreadable{std::nullopt, withoutEnvelope, std::nullopt, reply.statusCode};
    if (!reply.data.is_object())
        return unreadable;
    // jsonMember gives a JSON null for a missing key, so one type check covers missing, null and
    // non-text values.
    const nlohmann::ordered_json &code = jsonMember(reply.data, "code");
    if (!code.is_string())
        return unreadable;
    // The session hears the code even when the message is missing.
    const QString codeText = QString::fromStdString(code.get<std::string>());
    applyBackendErrorCode(codeText);
    const nlohmann::ordered_json &message = jsonMember(reply.data, "msg");
    if (!message.is_string())
        return unreadable;
    return {codeText, QString::fromStdString(message.get<std::string>()), reply.data,
            reply.statusCode};
}

namespace {

// One attempt of sendRequest; none when the attempt timed out and may be repeated.
QCoro::Task<std::optional<ApiResult>> attemptRequest(QString method, QUrl url,
                                                     std::optional<QueryParameters> queryParameters,
                                                     RequestBody data,
                                                     std::optional<RequestOptions> options,
                                                     std::optional<int> timeoutMs, bool mayRetry) {
    const bool isGet = method.compare(QLatin1String("get"), Qt::CaseInsensitive) == 0;
    const bool online = co_await hasInternetConnection();
    // Being offline is a result and not an empty return, so sendRequest does not try again.
    if (!online)
        co_return ApiResult{std::nullopt, QStringLiteral("No internet connection"), std::nullopt};

    HttpClient client = httpClientFactory().createBackendClient();
    // The limit holds for connecting, sending and receiving separately, not for their sum; without
    // one given, each gets 10 seconds.
    const std::chrono::milliseconds each =
        timeoutMs ? std::chrono::milliseconds(*timeoutMs)
                  : std::chrono::milliseconds(std::chrono::seconds(10));
    client.timeouts() = {each, each, each};
    QStringList responseLog;
    std::optional<PreparedLogLine> preparedResponseLog;

    HeaderMap headers = options ? options->headers.value_or(HeaderMap()) : HeaderMap();
    // Added before the check below, so that the language header is examined together with the
    // caller's.
    headers.insert(QStringLiteral("accept-language"), acceptLanguageOf(currentLocaleCodes()));
    // Refused before its log block too, whose lines the value would break as well.
    if (const std::optional<QString> fault = unsendableHeader(headers)) {
        writeInfoLog(QStringLiteral("request not sent: ") + maskedLogText(url) +
                     QStringLiteral(": ") + *fault);
        // The fault text reaches only the log: for the unknown kind toErrorResult gives a fixed
        // message. As this is a result, the request is not repeated.
        co_return toErrorResult(RequestFailure(RequestFailureKind::unknown, *fault));
    }

    const QStringList requestLog{
        QStringLiteral("*** Request ***"),
        QStringLiteral("uri: ") + maskedLogText(url),
        QStringLiteral("method: ") + method,
        QStringLiteral("queryParameters: ") + queryText(queryParameters),
        QStringLiteral("requestDate: ") + nowText(),
        QStringLiteral("data: ") + bodyText(data),
        QStringLiteral("connectTimeout: ") + durationText(client.timeouts().connect),
        QStringLiteral("sendTimeout: ") + durationText(client.timeouts().send),
        QStringLiteral("receiveTimeout: ") + durationText(client.timeouts().receive),
        QStringLiteral("headers: ") + mapText(maskSecretHeaders(headers)),
    };
    // Written before sending, so the log shows the request even when no reply comes. A repeated
    // attempt writes its own block.
    writeInfoLog(requestLog.join(QLatin1Char('\n')), true);

    ApiResult result;
    bool repeat = false;
    // Any method other than get, in upper or lower case, goes out as POST.
    const QByteArray verb = isGet ? QByteArrayLiteral("GET") : QByteArrayLiteral("POST");
    const QUrl fullUrl = urlWithQuery(url, queryParameters);
    // Data passed along with a GET appears in the request log but is not sent.
    const RequestBody body = isGet ? RequestBody() : data;
    try {
        HttpReply reply = co_await client.send(verb, fullUrl, body, headers);
        responseLog << QStringLiteral("*** Response ***")
                    << QStringLiteral("uri: ") + maskedLogText(url)
                    << QStringLiteral("responseDate: ") + nowText();
        // Only the backend of the settings renews the session, and only in its own reply.
        const std::optional<QByteArray> newToken = reply.header("New-Token");
        // Both URLs are checked because the reply may come from another place than was asked, as
        // after a redirect.
        if (newToken && isApiOrigin(url) && isApiOrigin(reply.url)) {
            const QString token = QString::fromUtf8(*newToken);
            // A refused token does not fail the request; the reply is still handed to the caller.
            if (const auto refusal = sessionTokenRefusal(token)) {
                writeInfoLog(QStringLiteral("New-Token refused, the session keeps its token: ") +
                             *refusal);
            } else {
                setSessionToken(token);
                // Awaited, so the caller resumes only after the save has ended.
                co_await saveUserInfoFile();
            }
        }
        responseLog << QStringLiteral("statusCode: ") + QString::number(reply.statusCode)
                    << QStringLiteral("headers: ") +
                           mapText(maskSecretHeaders(replyHeaderMap(reply)));
        if (reply.bodyBytes >= HttpClient::offLoopBodyBytes) {
            // The text of a reply of megabytes, and its encryption, are made off the loop.
            const auto body = std::make_shared<nlohmann::ordered_json>(std::move(reply.data));
            // The build flag and the key are read here, on the loop, and captured by value. The
            // log lines are copied too, so responseLog stays usable if the worker times out.
            auto prepare = [head = responseLog, body,
                            releaseBuild = AppLogger::instance().isReleaseBuild(),
                            key = configuredCipherKey()] {
                QStringList lines = head;
                lines << QStringLiteral("responseData: ") + maskedJsonText(*body);
                return prepareInfoLog(lines.join(QLatin1Char('\n')), true, releaseBuild, key);
            };
            try {
                preparedResponseLog = co_await runOnWorker(std::move(prepare), each);
            } catch (const WorkerTimeout &) {
                // The reply is whole; only its log line waits for a thread that does not come.
                responseLog << QStringLiteral("responseData: (%1 bytes, not written: no decoding "
                                              "thread was free)")
                                   .arg(reply.bodyBytes);
            }
            // The move into the shared holder emptied reply.data, and toHttpResult below takes the
            // body from there.
            reply.data = std::move(*body);
        } else {
            responseLog << QStringLiteral("responseData: ") + maskedJsonText(reply.data);
        }
        // Comes after the logging, because it moves the body out of the reply.
        result = toHttpResult(std::move(reply));
    } catch (const RequestFailure &failure) {
        // A POST that timed out while waiting for the answer has reached the server; sending it
        // again could repeat what it did.
        const bool retryable = failure.kind() == RequestFailureKind::connectionTimeout ||
                               (isGet && failure.kind() == RequestFailureKind::receiveTimeout);
        // On the last attempt mayRetry is false, and the timeout becomes an ordinary error result.
        if (retryable && mayRetry) {
            repeat = true;
        } else {
            responseLog << QStringLiteral("err: ") +
                               maskedLogText(QString::fromStdString(failure.what()));
            result = toErrorResult(failure);
        }
    } catch (const std::logic_error &) {
        // This handler must stand before the one for std::exception, which would report a
        // programming error as a network error.
        throw;
    } catch (const std::exception &error) {
        result = toErrorResult(error);
    }
    // An attempt that will be repeated drops its response block; sendRequest logs the retry
    // instead.
    if (repeat)
        co_return std::nullopt;
    // The prepared line already holds the collected head lines and the body, so responseLog is not
    // written as well.
    if (preparedResponseLog)
        AppLogger::instance().writePreparedInfoLog(*preparedResponseLog);
    else
        writeInfoLog(responseLog.join(QLatin1Char('\n')), true);
    co_return result;
}

} // namespace

QCoro::Task<ApiResult> sendRequest(QString method, QUrl url,
                                   std::optional<QueryParameters> queryParameters, RequestBody data,
                                   std::optional<RequestOptions> options,
                                   std::optional<int> timeoutMs, int retries) {
    std::optional<ApiResult> result;
    // Counts repeats, not attempts: 3 allows up to four attempts. Zero or less means a single one.
    int left = retries;
    while (!result) {
        // The arguments are copied for each attempt, since a later one needs them again. Once left
        // reaches 0 the attempt may not come back empty, which ends the loop.
        result = co_await attemptRequest(method, url, queryParameters, data, options, timeoutMs,
                                         left > 0);
        if (!result) {
            writeInfoLog(QStringLiteral("retrying request..."), false);
            --left;
        }
    }
    co_return std::move(*result);
}

QCoro::Task<ApiResult> getRequest(QUrl url, std::optional<RequestOptions> options,
                                  std::optional<QueryParameters> queryParameters) {
    // Passes no timeout, so the default of attemptRequest applies.
    co_return co_await sendRequest(QStringLiteral("get"), std::move(url),
                                   std::move(queryParameters), {}, std::move(options), std::nullopt,
                                   3);
}

QCoro::Task<ApiResult> postRequest(QUrl url, RequestBody data,
                                   std::optional<RequestOptions> options,
                                   std::optional<int> timeoutMs,
                                   std::optional<QueryParameters> queryParameters) {
    // The parameters are taken by value, so they live in the coroutine's frame across its
    // suspensions. Of the 3 repeats a POST uses one only when connecting timed out.
    co_return co_await sendRequest(QStringLiteral("post"), std::move(url),
                                   std::move(queryParameters), std::move(data), std::move(options),
                                   timeoutMs, 3);
}

} // namespace app
