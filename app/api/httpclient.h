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
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QNetworkAccessManager;

namespace app {

// One file of a multipart form.
struct MultipartFile {
    QString field;
    QString fileName;
    QByteArray content;
    QByteArray contentType = "application/octet-stream";
};

// The hold a sender keeps on one upload: a bound for the whole transfer, from the start of a
// request to the last byte of its answer, and a way to end it early. The time-outs of the phases
// start again with every piece written, so a peer that reads a trickle would keep them from ever
// running out; this bound does not start again. Under it, the sending and the wait for the answer
// to begin have no time-out of their own (the system holds megabytes of a body it counts as
// written); the connection and the answer's pieces keep theirs. One control may serve the attempts
// of one upload, each in turn, each with the whole bound.
class TransferControl {
public:
    explicit TransferControl(std::chrono::milliseconds bound) : m_bound(bound) {}
    TransferControl(const TransferControl &) = delete;
    TransferControl &operator=(const TransferControl &) = delete;

    [[nodiscard]] std::chrono::milliseconds bound() const { return m_bound; }
    // Ends the transfer under way, and any later one under this control, as cancelled.
    void cancel();
    [[nodiscard]] bool isCancelled() const { return m_cancelled; }
    // The client's side: what ends the transfer under way; empty while none is.
    void setAbort(std::function<void()> abort) { m_abort = std::move(abort); }

private:
    std::chrono::milliseconds m_bound;
    bool m_cancelled = false;
    std::function<void()> m_abort;
};

struct MultipartForm {
    QList<std::pair<QString, QString>> fields;
    QList<MultipartFile> files;
    // None: the form's request has the client's time-outs of each phase and nothing more.
    std::shared_ptr<TransferControl> transfer;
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

// One HTTP client: its time-outs, its default headers, the authorities it trusts and the largest
// reply it takes. Certificates are always validated, chain and host name. Redirects are not
// followed: the headers of a request, its token among them, go to the address it names and
// nowhere else.
class HttpClient {
public:
    // A JSON body this large is decoded off the loop, where it would hold the frames longer than
    // one lasts; so is whatever else is made of the whole of it, such as its log line.
    static constexpr qsizetype offLoopBodyBytes = 256 * 1024;

    HttpClient(HttpTimeouts timeouts, HeaderMap defaultHeaders, QList<QSslCertificate> authorities,
               bool decodeJson, qint64 maxReplyBytes);

    [[nodiscard]] HttpTimeouts &timeouts() { return m_timeouts; }
    [[nodiscard]] const HttpTimeouts &timeouts() const { return m_timeouts; }
    [[nodiscard]] const HeaderMap &defaultHeaders() const { return m_defaultHeaders; }
    [[nodiscard]] qint64 maxReplyBytes() const { return m_maxReplyBytes; }
    // A smaller bound for a request whose answer is known to be short.
    void setMaxReplyBytes(qint64 bytes) { m_maxReplyBytes = bytes; }

    // Sends one request. Answers the reply of a 2xx status; throws RequestFailure otherwise (a
    // status outside 200-299, a redirect too, is a badResponse carrying the reply; a body larger
    // than maxReplyBytes ends the transfer as soon as it is announced or received, an unknown
    // failure, and so is a header that unsendableHeader refuses, before anything is sent; a form's
    // transfer bound ends it as the time-out of the phase it was in, and its cancel as a cancel),
    // and std::runtime_error when a reply that says it is JSON does not decode or nests deeper than
    // maxJsonNesting.
    QCoro::Task<HttpReply> send(QByteArray method, QUrl url, RequestBody body,
                                HeaderMap headers) const;

    // Requests from the application thread then go through one manager shared with the other
    // clients that do so: they must trust the same authorities, since a host's connections and
    // their TLS context are reused whichever of them asks.
    void shareConnections() { m_shareConnections = true; }

    // Requests of every client that have been sent and not yet answered or given up. Their
    // transfers run on threads of their own, which must not outlive the application object.
    [[nodiscard]] static int requestsInFlight();

private:
    HttpTimeouts m_timeouts;
    HeaderMap m_defaultHeaders;
    QList<QSslCertificate> m_authorities;
    bool m_decodeJson;
    qint64 m_maxReplyBytes;
    bool m_shareConnections = false;
};

// Makes the application's HTTP clients.
class HttpClientFactory {
public:
    // The largest backend reply: many times the longest list of locations or rules, and little
    // enough to decode and log without holding the window up.
    static constexpr qint64 backendReplyLimit = qint64(8) * 1024 * 1024;
    // The largest file the download client fetches, such as the GeoIP country database.
    static constexpr qint64 downloadReplyLimit = qint64(256) * 1024 * 1024;

    // Connect and receive time-outs 10 s, accept-language "en", replies decoded as JSON, at most
    // backendReplyLimit bytes.
    [[nodiscard]] HttpClient createBackendClient() const;
    // Time-outs of an hour for large files of at most downloadReplyLimit bytes.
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

// The manager of the application thread's shared clients, which keeps their connections for the
// next request to the same host (no cookie is ever kept); none on any other thread.
[[nodiscard]] QNetworkAccessManager *sharedNetworkManager();

struct SharedConnections;

// The manager one request to `url` goes through, held for as long as the request is under way:
// the shared manager while fewer of its requests to that host are under way than it opens
// connections to one host; past that, away from the application thread or when `share` is false,
// a manager of the request's own. The shared manager holds a request it has no free connection
// for until one of the others ends, and one that stalls would hold it for its whole time-out.
class ConnectionLease {
public:
    explicit ConnectionLease(const QUrl &url, bool share = true);
    ~ConnectionLease();
    ConnectionLease(const ConnectionLease &) = delete;
    ConnectionLease &operator=(const ConnectionLease &) = delete;

    [[nodiscard]] QNetworkAccessManager *manager() const { return m_manager; }
    [[nodiscard]] bool isShared() const { return m_shared != nullptr; }
    // The request's connection stalled before it was open: the shared manager takes no further
    // request, and goes once those under way on it have ended.
    void retire();

private:
    QNetworkAccessManager *m_manager = nullptr;
    std::shared_ptr<SharedConnections> m_shared;
    QString m_hostKey;
};

// The first header that cannot go into a request head as it is, with why (its name, never its
// value); none when every one can. A value holding CR, LF or another control character but the tab
// would end its header line and write lines of its own, a header or a whole request of the
// sender's choosing; a name must be a plain token.
[[nodiscard]] std::optional<QString> unsendableHeader(const HeaderMap &headers);

// The query joined to the URL: keys and values percent-encoded.
[[nodiscard]] QUrl urlWithQuery(const QUrl &url, const std::optional<QueryParameters> &query);

} // namespace app
