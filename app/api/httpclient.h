#pragma once

#include "app/api/requestfailure.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <variant>

namespace app {

// One file of a multipart form.
struct MultipartFile {
    QString field;
    QString fileName;
    QByteArray content;
    QByteArray contentType = "application/octet-stream";
};

struct MultipartForm {
    QList<std::pair<QString, QString>> fields;
    QList<MultipartFile> files;
};

// A JSON text sent as it is.
struct JsonText {
    QByteArray text;
};

// No body, a JSON text, a map the client encodes as JSON, or a multipart form.
using RequestBody = std::variant<std::monostate, JsonText, nlohmann::ordered_json, MultipartForm>;

using HeaderMap = QMap<QString, QString>;

// Query keys in order; a key without a value is written without "=".
using QueryParameters = QList<std::pair<QString, std::optional<QString>>>;

struct RequestOptions {
    std::optional<HeaderMap> headers;
};

struct HttpTimeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds send{10000};
    std::chrono::milliseconds receive{10000};
};

// One HTTP client: its time-outs, its default headers and the authorities it trusts. Certificates
// are always validated, chain and host name.
class HttpClient {
public:
    HttpClient(HttpTimeouts timeouts, HeaderMap defaultHeaders, QList<QSslCertificate> authorities,
               bool decodeJson);

    [[nodiscard]] HttpTimeouts &timeouts() { return m_timeouts; }
    [[nodiscard]] const HttpTimeouts &timeouts() const { return m_timeouts; }
    [[nodiscard]] const HeaderMap &defaultHeaders() const { return m_defaultHeaders; }

    // Sends one request. Answers the reply of a 2xx status; throws RequestFailure otherwise (a
    // status outside 200-299 is a badResponse carrying the reply), and std::runtime_error when a
    // reply that says it is JSON does not decode.
    QCoro::Task<HttpReply> send(QByteArray method, QUrl url, RequestBody body,
                                HeaderMap headers) const;

    // Requests from the application thread then go through one manager shared with the other
    // clients that do so: they must trust the same authorities, since a host's connections and
    // their TLS context are reused whichever of them asks.
    void shareConnections() { m_shareConnections = true; }

private:
    HttpTimeouts m_timeouts;
    HeaderMap m_defaultHeaders;
    QList<QSslCertificate> m_authorities;
    bool m_decodeJson;
    bool m_shareConnections = false;
};

// Makes the application's HTTP clients.
class HttpClientFactory {
public:
    // Connect and receive time-outs 10 s, accept-language "en", replies decoded as JSON.
    [[nodiscard]] HttpClient createBackendClient() const;
    // Time-outs of an hour for large files.
    [[nodiscard]] HttpClient createDownloadClient() const;

    // The authorities of the setting extraCaCertificates (a PEM file), read once.
    [[nodiscard]] const QList<QSslCertificate> &extraAuthorities() const;
    // The system's authorities and the extra ones.
    [[nodiscard]] const QList<QSslCertificate> &trustedAuthorities() const;
    // Starts reading the system's authorities in the background, so that the first request does
    // not wait for them on the UI thread.
    void preloadAuthorities() const;
};

[[nodiscard]] const HttpClientFactory &httpClientFactory();

// The query joined to the URL: keys and values percent-encoded.
[[nodiscard]] QUrl urlWithQuery(const QUrl &url, const std::optional<QueryParameters> &query);

} // namespace app
