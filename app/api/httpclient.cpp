#include "app/api/httpclient.h"

#include "app/api/models/recordruntime.h"
#include "app/api/replysizeguard.h"
#include "app/frame/appsettings.h"
#include "app/frame/workerjob.h"

#include "platform/certificatestore.h"
#include "platform/memory.h"

#include <QCoreApplication>
#include <QHash>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <utility>

namespace app {

namespace {

// A file name inside a part header, escaped as browsers do, so that no name can end the quoted
// value or start a header line of its own.
QString escapedPartFileName(QString name) {
    name.replace(QLatin1Char('"'), QStringLiteral("%22"));
    name.replace(QLatin1Char('\r'), QStringLiteral("%0D"));
    name.replace(QLatin1Char('\n'), QStringLiteral("%0A"));
    return name;
}

using namespace std::chrono_literals;

enum class Phase { connecting, sending, receiving };

std::atomic<int> inFlight{0};

// Counts one request for as long as its frame lives.
struct InFlightCount {
    InFlightCount() { ++inFlight; }
    ~InFlightCount() { --inFlight; }
    InFlightCount(const InFlightCount &) = delete;
    InFlightCount &operator=(const InFlightCount &) = delete;
};

// Cookies are never kept: every request carries only the headers the client gives it.
class DiscardingCookieJar final : public QNetworkCookieJar {
public:
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

} // namespace

namespace {

// Qt opens at most this many connections to one host for one manager and queues any further
// request until one of them is free.
constexpr int connectionsPerHost = 6;

QString hostKey(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(scheme == QLatin1String("https") ? 443 : 80));
}

} // namespace

// The shared manager and its requests under way, by host.
struct SharedConnections {
    QPointer<QNetworkAccessManager> manager;
    QHash<QString, int> underWay;
    int total = 0;
    bool retired = false;
};

namespace {

std::shared_ptr<SharedConnections> &currentSharedConnections() {
    static std::shared_ptr<SharedConnections> current;
    return current;
}

// Made on first use, and again after the one before was retired. Its connections and their TLS
// context (with the whole store of authorities) serve every request to the same host, where a
// manager per request would build them again each time.
std::shared_ptr<SharedConnections> sharedConnections() {
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread())
        return nullptr;
    std::shared_ptr<SharedConnections> &current = currentSharedConnections();
    if (!current || !current->manager) {
        current = std::make_shared<SharedConnections>();
        current->manager = new QNetworkAccessManager(application);
        current->manager->setCookieJar(new DiscardingCookieJar);
    }
    return current;
}

} // namespace

QNetworkAccessManager *sharedNetworkManager() {
    const std::shared_ptr<SharedConnections> shared = sharedConnections();
    return shared ? shared->manager.data() : nullptr;
}

ConnectionLease::ConnectionLease(const QUrl &url, bool share) {
    if (std::shared_ptr<SharedConnections> shared = share ? sharedConnections() : nullptr) {
        const QString key = hostKey(url);
        int &underWay = shared->underWay[key];
        if (underWay < connectionsPerHost) {
            ++underWay;
            ++shared->total;
            m_hostKey = key;
            m_manager = shared->manager;
            m_shared = std::move(shared);
            return;
        }
    }
    m_manager = new QNetworkAccessManager;
    m_manager->setCookieJar(new DiscardingCookieJar);
}

// A manager of its own, or a retired one whose last request this was, goes once the reply's
// finishing signal has returned.
ConnectionLease::~ConnectionLease() {
    if (!m_shared) {
        m_manager->deleteLater();
        return;
    }
    if (auto it = m_shared->underWay.find(m_hostKey);
        it != m_shared->underWay.end() && --it.value() <= 0)
        m_shared->underWay.erase(it);
    if (--m_shared->total <= 0 && m_shared->retired && m_shared->manager)
        m_shared->manager->deleteLater();
}

void ConnectionLease::retire() {
    if (!m_shared || m_shared->retired)
        return;
    m_shared->retired = true;
    if (currentSharedConnections() == m_shared)
        currentSharedConnections().reset();
}

namespace {

RequestFailureKind timeoutKind(Phase phase) {
    switch (phase) {
    case Phase::connecting:
        return RequestFailureKind::connectionTimeout;
    case Phase::sending:
        return RequestFailureKind::sendTimeout;
    case Phase::receiving:
        return RequestFailureKind::receiveTimeout;
    }
    return RequestFailureKind::unknown;
}

RequestFailureKind kindOfError(QNetworkReply::NetworkError error, bool sawCertificateErrors) {
    switch (error) {
    case QNetworkReply::OperationCanceledError:
        return RequestFailureKind::cancel;
    case QNetworkReply::SslHandshakeFailedError:
        return sawCertificateErrors ? RequestFailureKind::badCertificate
                                    : RequestFailureKind::connectionError;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return RequestFailureKind::connectionError;
    default:
        return RequestFailureKind::unknown;
    }
}

bool saysJson(const QByteArray &contentType) {
    return contentType.toLower().contains("json");
}

nlohmann::ordered_json decodeBody(const QByteArray &body, const QByteArray &contentType,
                                  bool decodeJson, bool strict) {
    if (body.isEmpty())
        return nullptr;
    if (decodeJson && saysJson(contentType)) {
        std::optional<nlohmann::ordered_json> value =
            parseBoundedJson(std::string_view(body.constData(), std::size_t(body.size())));
        if (value)
            return std::move(*value);
        if (strict)
            throw std::runtime_error(
                "FormatException: the reply is not valid JSON or nests too deep");
    }
    return QString::fromUtf8(body).toStdString();
}

} // namespace

QString toString(RequestFailureKind kind) {
    static const char *const names[] = {"connectionTimeout", "sendTimeout", "receiveTimeout",
                                        "badCertificate",    "badResponse", "cancel",
                                        "connectionError",   "unknown"};
    return QStringLiteral("RequestFailureKind.") + QLatin1String(names[int(kind)]);
}

std::optional<QByteArray> HttpReply::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

RequestFailure::RequestFailure(RequestFailureKind kind, const QString &detail,
                               std::optional<HttpReply> reply)
    : std::runtime_error(
          (toString(kind) + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail))
              .toStdString()),
      m_kind(kind), m_reply(std::move(reply)) {}

void TransferControl::cancel() {
    m_cancelled = true;
    if (m_abort) {
        const std::function<void()> abort = std::exchange(m_abort, {});
        abort();
    }
}

HttpClient::HttpClient(HttpTimeouts timeouts, HeaderMap defaultHeaders,
                       QList<QSslCertificate> authorities, bool decodeJson, qint64 maxReplyBytes)
    : m_timeouts(timeouts), m_defaultHeaders(std::move(defaultHeaders)),
      m_authorities(std::move(authorities)), m_decodeJson(decodeJson),
      m_maxReplyBytes(maxReplyBytes) {}

QCoro::Task<HttpReply> HttpClient::send(QByteArray method, QUrl url, RequestBody body,
                                        HeaderMap headers) const {
    const HttpTimeouts timeouts = m_timeouts;
    const bool decodeJson = m_decodeJson;
    const qint64 maxReplyBytes = m_maxReplyBytes;
    HeaderMap allHeaders = m_defaultHeaders;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        allHeaders.insert(it.key(), it.value());
    if (const std::optional<QString> fault = unsendableHeader(allHeaders))
        throw RequestFailure(RequestFailureKind::unknown, *fault);
    const auto *sentForm = std::get_if<MultipartForm>(&body);
    const std::shared_ptr<TransferControl> control = sentForm ? sentForm->transfer : nullptr;
    if (control && control->isCancelled())
        throw RequestFailure(RequestFailureKind::cancel, url.toString());
    const InFlightCount counted;

    // The reply finishes inside its own signal, where this frame resumes; the manager and its reply
    // go only once that signal has returned.
    ConnectionLease lease(url, m_shareConnections);
    QNetworkAccessManager *manager = lease.manager();
    QNetworkRequest request(url);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(m_authorities);
    request.setSslConfiguration(ssl);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // A redirect is an answer like any other; following it would carry the headers elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);

    QByteArray payload;
    QHttpMultiPart *multipart = nullptr;
    if (const auto *text = std::get_if<JsonText>(&body)) {
        payload = text->text;
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
    } else if (const auto *map = std::get_if<nlohmann::ordered_json>(&body)) {
        payload = QByteArray::fromStdString(map->dump());
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
    } else if (const auto *form = std::get_if<MultipartForm>(&body)) {
        multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto &[name, value] : form->fields) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"").arg(name));
            part.setBody(value.toUtf8());
            multipart->append(part);
        }
        for (const MultipartFile &file : form->files) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"")
                               .arg(file.field, escapedPartFileName(file.fileName)));
            part.setHeader(QNetworkRequest::ContentTypeHeader, file.contentType);
            part.setBody(file.content);
            multipart->append(part);
        }
    }
    for (auto it = allHeaders.cbegin(); it != allHeaders.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());

    QNetworkReply *reply = multipart ? manager->sendCustomRequest(request, method, multipart)
                                     : manager->sendCustomRequest(request, method, payload);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> replyGuard(
        reply, [](QNetworkReply *r) { r->deleteLater(); });
    if (multipart)
        multipart->setParent(reply);

    // The three time-outs run one after the other: until the connection is up, until the request
    // is written, and then between two pieces of the reply.
    // Under a transfer bound the body is large: the system takes megabytes of it at once, counts
    // them written, and takes the next piece only once it has sent a good part of them, which on
    // a slow uplink is longer than a phase's time-out while the transfer goes on all the time.
    // There the sending and the wait for the answer to begin have the whole bound alone; the
    // answer's pieces have the receive time-out again.
    Phase phase = Phase::connecting;
    std::optional<Phase> timedOut;
    bool sawCertificateErrors = false;
    bool answerBegun = false;
    QTimer timer;
    timer.setSingleShot(true);
    auto enter = [&](Phase next) {
        phase = next;
        if (control && next != Phase::connecting && !answerBegun) {
            timer.stop();
            return;
        }
        timer.start(next == Phase::connecting ? timeouts.connect
                    : next == Phase::sending  ? timeouts.send
                                              : timeouts.receive);
    };
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        timedOut = phase;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    // The body is taken as it arrives, so that a reply larger than the bound ends its transfer
    // at once instead of piling up in memory.
    QByteArray received;
    ReplySizeGuard sizeGuard(reply, maxReplyBytes,
                             [&received](const QByteArray &piece) { received += piece; });
    // Without a body, the request head leaves with the first bytes after the handshake, so the
    // wait for the answer starts there; a body counts as sent once its last byte is written.
    const bool hasBody = multipart || !payload.isEmpty();
    QObject::connect(reply, &QNetworkReply::encrypted, &timer, [&] {
        if (phase == Phase::connecting)
            enter(hasBody ? Phase::sending : Phase::receiving);
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, &timer, [&](qint64 sent, qint64 total) {
        if (phase == Phase::receiving)
            return;
        enter(total > 0 && sent >= total ? Phase::receiving : Phase::sending);
    });
    // A request the manager held back until it had a connection free gets its whole time to
    // connect from when it takes one.
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, &timer, [&] {
        if (phase == Phase::connecting)
            enter(Phase::connecting);
    });
    QObject::connect(reply, &QNetworkReply::requestSent, &timer, [&] { enter(Phase::receiving); });
    // A reply refused for its size ends with the abort, not with a time-out.
    auto receiving = [&] {
        answerBegun = true;
        if (sizeGuard.tooLarge())
            timer.stop();
        else
            enter(Phase::receiving);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &timer, receiving);
    QObject::connect(reply, &QNetworkReply::readyRead, &timer, receiving);
    QObject::connect(reply, &QNetworkReply::sslErrors, &timer,
                     [&](const QList<QSslError> &) { sawCertificateErrors = true; });
    // The bound of the whole transfer ends it as the phase it was in would have; the control's
    // cancel ends it at once.
    bool cancelled = false;
    QTimer wholeTransfer;
    wholeTransfer.setSingleShot(true);
    const auto releaseControl = qScopeGuard([&control] {
        if (control)
            control->setAbort({});
    });
    if (control) {
        QObject::connect(&wholeTransfer, &QTimer::timeout, &timer, [&] {
            timer.stop();
            timedOut = phase;
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        });
        control->setAbort([&] {
            timer.stop();
            wholeTransfer.stop();
            cancelled = true;
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        });
        wholeTransfer.start(control->bound());
    }
    enter(Phase::connecting);
    // The manager starts a request that carries a body only when this thread's event loop next
    // runs; whatever else that pass does (building a page takes tens of milliseconds) would hold
    // the request back. Its start is handed over now.
    QCoreApplication::sendPostedEvents(reply, QEvent::MetaCall);

    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    timer.stop();
    wholeTransfer.stop();
    if (control)
        control->setAbort({});
    if (cancelled)
        throw RequestFailure(RequestFailureKind::cancel, url.toString());

    sizeGuard.takeRest();
    if (sizeGuard.tooLarge())
        throw RequestFailure(RequestFailureKind::unknown,
                             QStringLiteral("the reply of %1 is larger than %2 bytes")
                                 .arg(url.toString())
                                 .arg(maxReplyBytes));
    if (timedOut) {
        // The abort of a request the manager had paired with a connection closed that
        // connection. One still connecting is left to the manager, which would pair the retry and
        // every later request with that same stalled attempt: the manager takes no further
        // request and goes once the others under way on it have ended. Clearing its connections
        // instead would end its worker thread, and with it those other requests, which would then
        // wait for their own time-outs unanswered.
        if (*timedOut == Phase::connecting)
            lease.retire();
        throw RequestFailure(timeoutKind(*timedOut), url.toString());
    }

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (statusAttribute.isValid()) {
        HttpReply result;
        result.url = reply->url();
        result.statusCode = statusAttribute.toInt();
        for (const auto &pair : reply->rawHeaderPairs())
            result.headers.append(pair);
        const QByteArray contentType =
            reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        const bool success = result.statusCode >= 200 && result.statusCode <= 299;
        result.bodyBytes = received.size();
        // Reading a long list takes longer than a frame. The request's timer has stopped by now:
        // the wait for a thread to read it on gets the bound of a wait for the reply.
        if (decodeJson && saysJson(contentType) && received.size() >= offLoopBodyBytes) {
            auto parse = [received, contentType, success] {
                return decodeBody(received, contentType, true, success);
            };
            try {
                result.data = co_await runOnWorker(std::move(parse), timeouts.receive);
            } catch (const WorkerTimeout &) {
                throw RequestFailure(RequestFailureKind::receiveTimeout, url.toString());
            }
        } else {
            result.data = decodeBody(received, contentType, decodeJson, success);
        }
        if (success)
            co_return result;
        throw RequestFailure(RequestFailureKind::badResponse,
                             QStringLiteral("status code %1").arg(result.statusCode),
                             std::move(result));
    }
    throw RequestFailure(kindOfError(reply->error(), sawCertificateErrors), reply->errorString());
}

int HttpClient::requestsInFlight() {
    return inFlight.load();
}

const QList<QSslCertificate> &HttpClientFactory::extraAuthorities() const {
    static const QList<QSslCertificate> authorities = [] {
        const QString path = AppSettings::instance().extraCaCertificates();
        if (path.isEmpty())
            return QList<QSslCertificate>();
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path, QSsl::Pem);
        if (certificates.isEmpty())
            qWarning("extraCaCertificates: no certificate in %s", qPrintable(path));
        return certificates;
    }();
    return authorities;
}

namespace {

// Reading and decoding the system's store costs more than a whole loopback request, and the first
// request comes while the first page is being built: it is read once, away from the UI thread.
const std::shared_future<QList<QSslCertificate>> &systemAuthorities() {
    static const std::shared_future<QList<QSslCertificate>> store =
        std::async(std::launch::async, [] {
            QList<QSslCertificate> certificates = platform::systemCaCertificates();
            // Decoding the store leaves megabytes of freed memory in this thread's
            // heap.
            platform::releaseFreeMemory();
            return certificates;
        }).share();
    return store;
}

} // namespace

void HttpClientFactory::preloadAuthorities() const {
    (void)systemAuthorities();
}

const QList<QSslCertificate> &HttpClientFactory::trustedAuthorities() const {
    static const QList<QSslCertificate> authorities =
        systemAuthorities().get() + extraAuthorities();
    return authorities;
}

HttpClient HttpClientFactory::createBackendClient() const {
    HttpClient client({10s, 10s, 10s}, {{QStringLiteral("accept-language"), QStringLiteral("en")}},
                      trustedAuthorities(), true, backendReplyLimit);
    client.shareConnections();
    return client;
}

HttpClient HttpClientFactory::createDownloadClient() const {
    HttpClient client({3600s, 3600s, 3600s},
                      {{QStringLiteral("accept-language"), QStringLiteral("en")}},
                      trustedAuthorities(), false, downloadReplyLimit);
    client.shareConnections();
    return client;
}

const HttpClientFactory &httpClientFactory() {
    static const HttpClientFactory factory;
    return factory;
}

std::optional<QString> unsendableHeader(const HeaderMap &headers) {
    static const QString separators = QStringLiteral("()<>@,;:\\\"/[]?={}");
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        const QString &name = it.key();
        const bool plainName =
            !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
                return c.unicode() > u' ' && c.unicode() < 0x7f && !separators.contains(c);
            });
        if (!plainName)
            return QStringLiteral("a header name is not a plain token");
        for (const QChar c : it.value()) {
            if ((c.unicode() < u' ' && c != u'\t') || c.unicode() == 0x7f)
                return QStringLiteral("the value of the header %1 holds a line break or another "
                                      "control character")
                    .arg(name);
        }
    }
    return std::nullopt;
}

QUrl urlWithQuery(const QUrl &url, const std::optional<QueryParameters> &query) {
    if (!query || query->isEmpty())
        return url;
    // Characters a query may hold as they are stay unescaped, so a well-formed value (a country
    // code, an e-mail address) is sent byte for byte; the query's own delimiters, "+" and
    // everything else are escaped.
    static const QByteArray keep = "@:/?!$'()*,;";
    QStringList items;
    for (const auto &[key, value] : *query) {
        QString item = QString::fromLatin1(QUrl::toPercentEncoding(key, keep));
        if (value)
            item += QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(*value, keep));
        items.append(item);
    }
    QUrl joined = url;
    const QString existing = url.query(QUrl::FullyEncoded);
    joined.setQuery((existing.isEmpty() ? QString() : existing + QLatin1Char('&')) +
                        items.join(QLatin1Char('&')),
                    QUrl::StrictMode);
    return joined;
}

} // namespace app
