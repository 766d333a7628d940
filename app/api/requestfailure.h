#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace app {

// How an HTTP client call failed, in the order the clients report them.
enum class RequestFailureKind {
    connectionTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    badResponse,
    cancel,
    connectionError,
    unknown,
};

// "RequestFailureKind." and the member's name.
[[nodiscard]] QString toString(RequestFailureKind kind);

// A reply as the HTTP client received it.
struct HttpReply {
    // Where the reply came from.
    QUrl url;
    int statusCode = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // The body decoded: JSON where the reply says it is JSON, else the text as a JSON string.
    nlohmann::ordered_json data;
    // The size of the body as it came.
    qsizetype bodyBytes = 0;

    [[nodiscard]] std::optional<QByteArray> header(const QByteArray &name) const;
};

// A failure of the HTTP client. A badResponse always carries its reply.
class RequestFailure : public std::runtime_error {
public:
    RequestFailure(RequestFailureKind kind, const QString &detail,
                   std::optional<HttpReply> reply = {});

    [[nodiscard]] RequestFailureKind kind() const { return m_kind; }
    [[nodiscard]] const std::optional<HttpReply> &reply() const { return m_reply; }

private:
    RequestFailureKind m_kind;
    std::optional<HttpReply> m_reply;
};

} // namespace app
