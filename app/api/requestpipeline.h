#pragma once

#include "app/api/apiresult.h"
#include "app/api/httpclient.h"
#include "app/frame/framehooks.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace app {

// Every backend request except file downloads: connectivity check, a fresh client, the language
// header, the encrypted request and response log blocks, the session token renewal, the retries
// and the ApiResult. Never throws for network or backend failures.
//
// method is "get" or "post"; timeoutMs, when given, replaces the connect, send and receive
// time-outs; retries counts further attempts after a time-out: GET after a connect or receive
// time-out, POST only after a connect time-out (the request never reached the server).
QCoro::Task<ApiResult> sendRequest(QString method, QUrl url,
                                   std::optional<QueryParameters> queryParameters, RequestBody data,
                                   std::optional<RequestOptions> options,
                                   std::optional<int> timeoutMs, int retries = 3);

QCoro::Task<ApiResult> getRequest(QUrl url, std::optional<RequestOptions> options = {},
                                  std::optional<QueryParameters> queryParameters = {});

QCoro::Task<ApiResult> postRequest(QUrl url, RequestBody data = {},
                                   std::optional<RequestOptions> options = {},
                                   std::optional<int> timeoutMs = {},
                                   std::optional<QueryParameters> queryParameters = {});

[[nodiscard]] ApiResult toHttpResult(const HttpReply &reply);
[[nodiscard]] ApiResult toHttpResult(HttpReply &&reply);
// A RequestFailure by its kind; any other error gives "Network error".
[[nodiscard]] ApiResult toErrorResult(const std::exception &error);

// The value of the accept-language header: language code, "_", country code ("en_US"); a missing
// part is written "null".
[[nodiscard]] QString acceptLanguageOf(const AppLocaleCodes &locale);

// What the log blocks show: the value as compact JSON, and the headers, with "***" for every
// member or header whose name says it holds a token, password, key or other secret (compared
// without case, "_" and "-"), and for anything nested deeper than any reply may be.
[[nodiscard]] QString maskedJsonText(const nlohmann::ordered_json &value);
[[nodiscard]] HeaderMap maskSecretHeaders(const HeaderMap &headers);
// A text bound for a log line (an error text of the network stack, a URL) with "***" for the
// value of every query parameter whose name says it holds a secret, and for the password of every
// URL that carries one: the network stack names the whole request URL in its error texts.
[[nodiscard]] QString maskedLogText(const QString &text);
[[nodiscard]] QString maskedLogText(const QUrl &url);

} // namespace app
