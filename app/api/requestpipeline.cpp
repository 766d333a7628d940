#include "app/api/requestpipeline.h"

#include "app/api/connectivity.h"
#include "app/api/models/recordruntime.h"
#include "app/frame/appcontext.h"
#include "app/frame/appfiles.h"
#include "app/frame/applogger.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"

#include <QDateTime>
#include <QLocale>

#include <set>

namespace app {

namespace {

const std::set<std::string> &secretKeys() {
    // The two-factor secret also travels as "secret" and inside the otpauth URI.
    static const std::set<std::string> keys{"token",
                                            "baseToken",
                                            "newToken",
                                            "password",
                                            "newPwd",
                                            "oldPwd",
                                            "totp_secret",
                                            "secret",
                                            "qrCode_url",
                                            "mfa_code",
                                            "frpsAuthenticationToken"};
    return keys;
}

bool isSecretHeader(const QString &name) {
    return name.compare(QLatin1String("x-token"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("New-Token"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("X-Vanto-Token"), Qt::CaseInsensitive) == 0;
}

// A duration as hours:minutes:seconds.microseconds, "0:00:10.000000".
QString durationText(std::chrono::milliseconds duration) {
    const qint64 ms = duration.count();
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000)
        .arg((ms / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms % 1000) * 1000, 6, 10, QLatin1Char('0'));
}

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
    for (const auto &[key, value] : *query) {
        const bool secret = secretKeys().contains(key.toStdString());
        entries.append(key + QStringLiteral(": ") +
                       (!value   ? QStringLiteral("null")
                        : secret ? QStringLiteral("***")
                                 : *value));
    }
    return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString jsonLogText(const nlohmann::ordered_json &value) {
    return QString::fromStdString(maskSecrets(value).dump());
}

QString bodyText(const RequestBody &body) {
    if (std::holds_alternative<std::monostate>(body))
        return QStringLiteral("null");
    if (const auto *text = std::get_if<JsonText>(&body)) {
        const nlohmann::ordered_json value =
            nlohmann::ordered_json::parse(text->text.toStdString(), nullptr, false);
        // A text that is not JSON is not shown: nothing tells where a secret might sit in it.
        return value.is_discarded() ? QStringLiteral("<%1 bytes of text>").arg(text->text.size())
                                    : jsonLogText(value);
    }
    if (const auto *map = std::get_if<nlohmann::ordered_json>(&body))
        return jsonLogText(*map);
    const auto &form = std::get<MultipartForm>(body);
    QStringList parts;
    for (const auto &[name, value] : form.fields)
        parts.append(name + QStringLiteral(": ") +
                     (secretKeys().contains(name.toStdString()) ? QStringLiteral("***") : value));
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

nlohmann::ordered_json maskSecrets(const nlohmann::ordered_json &value) {
    if (value.is_object()) {
        nlohmann::ordered_json masked = nlohmann::ordered_json::object();
        for (const auto &[key, member] : value.items())
            masked[key] =
                secretKeys().contains(key) ? nlohmann::ordered_json("***") : maskSecrets(member);
        return masked;
    }
    if (value.is_array()) {
        nlohmann::ordered_json masked = nlohmann::ordered_json::array();
        for (const auto &element : value)
            masked.push_back(maskSecrets(element));
        return masked;
    }
    return value;
}

HeaderMap maskSecretHeaders(const HeaderMap &headers) {
    HeaderMap masked = headers;
    for (auto it = masked.begin(); it != masked.end(); ++it) {
        if (isSecretHeader(it.key()))
            it.value() = QStringLiteral("***");
    }
    return masked;
}

QString acceptLanguageOf(const QLocale &locale) {
    QString language = QLocale::languageToCode(locale.language());
    QString country = locale.territory() == QLocale::AnyTerritory
                          ? QString()
                          : QLocale::territoryToCode(locale.territory());
    if (language.isEmpty())
        language = QStringLiteral("null");
    if (country.isEmpty())
        country = QStringLiteral("null");
    return language + QLatin1Char('_') + country;
}

ApiResult toHttpResult(const HttpReply &reply) {
    if (reply.statusCode >= 200 && reply.statusCode <= 299)
        return {QStringLiteral("success"), QStringLiteral("network error"), reply.data};
    return toErrorResult(std::runtime_error("status outside 2xx"));
}

ApiResult toErrorResult(const std::exception &error) {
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
    const HttpReply &reply = *failure->reply();
    const QString withoutEnvelope =
        QStringLiteral("Network error\uFF08errorCode=%1\uFF09").arg(reply.statusCode);
    if (!reply.data.is_object())
        return {std::nullopt, withoutEnvelope, std::nullopt};
    const nlohmann::ordered_json &code = jsonMember(reply.data, "code");
    if (!code.is_string())
        return {std::nullopt, withoutEnvelope, std::nullopt};
    // The session hears the code even when the message is missing.
    const QString codeText = QString::fromStdString(code.get<std::string>());
    applyBackendErrorCode(codeText);
    const nlohmann::ordered_json &message = jsonMember(reply.data, "msg");
    if (!message.is_string())
        return {std::nullopt, withoutEnvelope, std::nullopt};
    return {codeText, QString::fromStdString(message.get<std::string>()), reply.data};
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
    if (!online)
        co_return ApiResult{std::nullopt, QStringLiteral("No internet connection"), std::nullopt};

    HttpClient client = httpClientFactory().createBackendClient();
    const std::chrono::milliseconds each =
        timeoutMs ? std::chrono::milliseconds(*timeoutMs)
                  : std::chrono::milliseconds(std::chrono::seconds(10));
    client.timeouts() = {each, each, each};
    QStringList responseLog;

    HeaderMap headers = options ? options->headers.value_or(HeaderMap()) : HeaderMap();
    headers.insert(QStringLiteral("accept-language"), acceptLanguageOf(QLocale()));

    const QStringList requestLog{
        QStringLiteral("*** Request ***"),
        QStringLiteral("uri: ") + url.toString(),
        QStringLiteral("method: ") + method,
        QStringLiteral("queryParameters: ") + queryText(queryParameters),
        QStringLiteral("requestDate: ") + nowText(),
        QStringLiteral("data: ") + bodyText(data),
        QStringLiteral("connectTimeout: ") + durationText(client.timeouts().connect),
        QStringLiteral("sendTimeout: ") + durationText(client.timeouts().send),
        QStringLiteral("receiveTimeout: ") + durationText(client.timeouts().receive),
        QStringLiteral("headers: ") + mapText(maskSecretHeaders(headers)),
    };
    writeInfoLog(requestLog.join(QLatin1Char('\n')), true);

    ApiResult result;
    bool repeat = false;
    const QByteArray verb = isGet ? QByteArrayLiteral("GET") : QByteArrayLiteral("POST");
    const QUrl fullUrl = urlWithQuery(url, queryParameters);
    const RequestBody body = isGet ? RequestBody() : data;
    try {
        const HttpReply reply = co_await client.send(verb, fullUrl, body, headers);
        responseLog << QStringLiteral("*** Response ***")
                    << QStringLiteral("uri: ") + url.toString()
                    << QStringLiteral("responseDate: ") + nowText();
        const std::optional<QByteArray> newToken = reply.header("New-Token");
        if (newToken && isApiOrigin(url)) {
            setSessionToken(QString::fromUtf8(*newToken));
            co_await saveUserInfoFile();
        }
        result = toHttpResult(reply);
        responseLog << QStringLiteral("statusCode: ") + QString::number(reply.statusCode)
                    << QStringLiteral("headers: ") +
                           mapText(maskSecretHeaders(replyHeaderMap(reply)))
                    << QStringLiteral("responseData: ") + jsonLogText(reply.data);
    } catch (const RequestFailure &failure) {
        // A POST that timed out while waiting for the answer has reached the server; sending it
        // again could repeat what it did.
        const bool retryable = failure.kind() == RequestFailureKind::connectionTimeout ||
                               (isGet && failure.kind() == RequestFailureKind::receiveTimeout);
        if (retryable && mayRetry) {
            repeat = true;
        } else {
            responseLog << QStringLiteral("err: ") + QString::fromStdString(failure.what());
            result = toErrorResult(failure);
        }
    } catch (const std::logic_error &) {
        throw;
    } catch (const std::exception &error) {
        result = toErrorResult(error);
    }
    if (repeat)
        co_return std::nullopt;
    writeInfoLog(responseLog.join(QLatin1Char('\n')), true);
    co_return result;
}

} // namespace

QCoro::Task<ApiResult> sendRequest(QString method, QUrl url,
                                   std::optional<QueryParameters> queryParameters, RequestBody data,
                                   std::optional<RequestOptions> options,
                                   std::optional<int> timeoutMs, int retries) {
    std::optional<ApiResult> result;
    int left = retries;
    while (!result) {
        result = co_await attemptRequest(method, url, queryParameters, data, options, timeoutMs,
                                         left > 0);
        if (!result) {
            writeInfoLog(QStringLiteral("retrying request..."), false);
            --left;
        }
    }
    co_return *result;
}

QCoro::Task<ApiResult> getRequest(QUrl url, std::optional<RequestOptions> options,
                                  std::optional<QueryParameters> queryParameters) {
    co_return co_await sendRequest(QStringLiteral("get"), std::move(url),
                                   std::move(queryParameters), {}, std::move(options), std::nullopt,
                                   3);
}

QCoro::Task<ApiResult> postRequest(QUrl url, RequestBody data,
                                   std::optional<RequestOptions> options,
                                   std::optional<int> timeoutMs,
                                   std::optional<QueryParameters> queryParameters) {
    co_return co_await sendRequest(QStringLiteral("post"), std::move(url),
                                   std::move(queryParameters), std::move(data), std::move(options),
                                   timeoutMs, 3);
}

} // namespace app
