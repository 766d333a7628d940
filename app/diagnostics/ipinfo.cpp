#include "app/diagnostics/ipinfo.h"

#include "app/api/backendapi.h"
#include "app/api/endpoints.h"
#include "app/api/httpclient.h"
#include "app/api/models/recordruntime.h"
#include "app/api/replysizeguard.h"
#include "app/api/requestpipeline.h"
#include "app/diagnostics/checkpoint.h"
#include "app/diagnostics/diagnosticshooks.h"
#include "app/diagnostics/hostlookup.h"
#include "app/frame/applogger.h"
#include "app/frame/appsettings.h"
#include "app/frame/preferencestore.h"
#include "app/frame/userstore.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <cmath>
#include <memory>

namespace app::diagnostics {

namespace {

using nlohmann::ordered_json;
using std::chrono::milliseconds;

const QString ipInfoKey = QString::fromLatin1(preferencekey::ipInfo);

// A failure lasts until a look-up succeeds again. The connect flow asks every 2 s while it fails,
// so a report per look-up would be hundreds an hour from every client behind a captive portal,
// and all clients at once when the backend comes back.
bool failureReported = false;

struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

QCoro::Task<> waitOnLoop(milliseconds duration) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

// An address answer is a few short fields; the trace text a dozen lines.
constexpr qint64 maxAnswerBytes = 64 * 1024;

// The manager goes only once the reply's finishing signal has returned.
using ManagerGuard = std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager *)>;

ManagerGuard newManager() {
    return ManagerGuard(new QNetworkAccessManager,
                        [](QNetworkAccessManager *manager) { manager->deleteLater(); });
}

QNetworkRequest requestWithTrust(const QUrl &url) {
    QNetworkRequest request(url);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(httpClientFactory().trustedAuthorities());
    request.setSslConfiguration(ssl);
    return request;
}

// Where a request goes: the backend keeps its connection for the next request of any backend
// client; any other source is asked over a connection of its own.
enum class Source { backend, other };

// One GET, given up when `remaining` has passed. None after a transport error or the time limit.
QCoro::Task<std::optional<HttpAnswer>> getOnce(QUrl url, HeaderMap headers, milliseconds remaining,
                                               Source source) {
    // A manager per request would open a new connection to the backend, with a new TLS
    // handshake, every time.
    ConnectionLease lease(url, source == Source::backend);
    QNetworkRequest request = requestWithTrust(url);
    // The backend clients' kept connections speak HTTP/1.1; a request that allowed HTTP/2 would
    // be given connections of its own.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    // The session token goes to the address it was meant for and nowhere else.
    if (headers.contains(QStringLiteral("x-token")))
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = lease.manager()->get(request);
    // The reply goes only once its finishing signal has returned.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> replyGuard(
        reply, [](QNetworkReply *r) { r->deleteLater(); });
    QByteArray body;
    ReplySizeGuard sizeGuard(reply, maxAnswerBytes,
                             [&body](const QByteArray &piece) { body += piece; });

    bool timedOut = false;
    bool opened = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &limit, [reply, &timedOut] {
        timedOut = true;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    QObject::connect(reply, &QNetworkReply::encrypted, &limit, [&opened] { opened = true; });
    QObject::connect(reply, &QNetworkReply::requestSent, &limit, [&opened] { opened = true; });
    limit.start(remaining);
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    limit.stop();
    sizeGuard.takeRest();
    // A connection that never opened stays with the manager, which would give it the next
    // request too.
    if (timedOut && !opened)
        lease.retire();
    // Headers that came before the limit are no answer without their body.
    if (timedOut || sizeGuard.tooLarge())
        co_return std::nullopt;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return std::nullopt;
    HttpAnswer answer;
    answer.status = status.toInt();
    answer.body = std::move(body);
    co_return answer;
}

// A 503 answer is asked again up to three times, after 0.5 s, 0.75 s and 1.125 s; errors are not
// retried. The whole attempt ends when `options.sourceTimeout` has passed.
QCoro::Task<std::optional<HttpAnswer>> getWithRetries(QUrl url, HeaderMap headers,
                                                      IpInfoFetchOptions options, Source source) {
    const QDeadlineTimer deadline(options.sourceTimeout);
    for (int retry = 0;; ++retry) {
        const milliseconds remaining(deadline.remainingTime());
        if (remaining <= milliseconds(0))
            co_return std::nullopt;
        std::optional<HttpAnswer> answer = co_await getOnce(url, headers, remaining, source);
        if (!answer || answer->status != 503 || retry == 3)
            co_return answer;
        const milliseconds pause(qRound64(500.0 * std::pow(1.5, retry)));
        if (pause >= milliseconds(deadline.remainingTime()))
            co_return std::nullopt;
        co_await options.wait(pause);
    }
}

QCoro::Task<std::optional<OutboundIpInfo>> fromBackend(IpInfoFetchOptions options) {
    HeaderMap headers;
    headers.insert(QStringLiteral("x-token"), currentToken());
    const std::optional<HttpAnswer> answer =
        co_await getWithRetries(ipInfoUrl(), headers, options, Source::backend);
    if (!answer || answer->status >= 400)
        co_return std::nullopt;
    const std::optional<ordered_json> body = parseBoundedJson(
        std::string_view(answer->body.constData(), std::size_t(answer->body.size())));
    if (!body || !body->is_object())
        co_return std::nullopt;
    IpRangeInfo range;
    try {
        range = ipRangeInfoFromJson(*body);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    if (!range.request || !range.country_code)
        co_return std::nullopt;
    OutboundIpInfo info;
    info.outIp = range.request;
    info.countryCode = range.country_code;
    info.ipInfoSource = serverIpInfoSource();
    co_return info;
}

QCoro::Task<std::optional<OutboundIpInfo>> fromTrace(IpInfoFetchOptions options) {
    const std::optional<HttpAnswer> answer =
        co_await getWithRetries(ipTraceUrl(), HeaderMap(), options, Source::other);
    if (!answer || answer->status >= 400)
        co_return std::nullopt;
    const TraceRecord trace = parseTraceText(QString::fromUtf8(answer->body));
    if (trace.ip.isEmpty() || trace.loc.isEmpty())
        co_return std::nullopt;
    OutboundIpInfo info;
    info.outIp = trace.ip;
    info.countryCode = trace.loc;
    info.ipInfoSource = cloudflareIpInfoSource();
    co_return info;
}

// The first IPv6 address of `host`, none when it has none or the look-up takes longer than
// `limit`. An address literal is its own answer.
QCoro::Task<std::optional<QHostAddress>> lookupIpv6(QString host, milliseconds limit) {
    if (const QHostAddress literal(host); !literal.isNull()) {
        if (literal.protocol() == QAbstractSocket::IPv6Protocol)
            co_return literal;
        co_return std::nullopt;
    }
    const std::optional<QList<QHostAddress>> addresses = co_await lookUpHostWithin(host, limit);
    if (!addresses) {
        writeInfoLog(QStringLiteral("_lookupCloudflare timeout"));
        co_return std::nullopt;
    }
    for (const QHostAddress &address : *addresses) {
        if (address.protocol() == QAbstractSocket::IPv6Protocol)
            co_return address;
    }
    co_return std::nullopt;
}

QCoro::Task<bool> probeIpv6(Ipv6ProbeOptions options) {
    const QUrl trace = ipTraceUrl();
    const QString host = trace.host();
    const std::optional<QHostAddress> address = co_await lookupIpv6(host, options.lookupTimeout);
    if (!address)
        co_return false;

    QUrl url = trace;
    url.setScheme(QStringLiteral("https"));
    url.setHost(address->toString());
    url.setPath(QStringLiteral("/cdn-cgi/trace"));
    url.setQuery(QString());
    const ManagerGuard manager = newManager();
    QNetworkRequest request = requestWithTrust(url);
    // The trace URL's own authority: an IPv6 literal in brackets, and its port when it names one.
    QUrl authority;
    authority.setHost(host);
    authority.setPort(trace.port());
    request.setRawHeader("Host", authority.authority(QUrl::FullyEncoded).toUtf8());
    // The handshake names the trace host and its certificate is checked against it, not against
    // the address literal.
    request.setPeerVerifyName(host);
    QNetworkReply *reply = manager->get(request);
    QByteArray body;
    ReplySizeGuard sizeGuard(reply, maxAnswerBytes,
                             [&body](const QByteArray &piece) { body += piece; });

    bool timedOut = false;
    const auto giveUp = [reply, &timedOut] {
        timedOut = true;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    QTimer openLimit;
    openLimit.setSingleShot(true);
    QObject::connect(&openLimit, &QTimer::timeout, &openLimit, giveUp);
    QObject::connect(reply, &QNetworkReply::encrypted, &openLimit,
                     [&openLimit] { openLimit.stop(); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &openLimit,
                     [&openLimit] { openLimit.stop(); });
    // The connect flow waits for this answer: a page that opens and then never finishes its
    // answer must not hold the connection up, so the request as a whole has a bound too.
    QTimer wholeLimit;
    wholeLimit.setSingleShot(true);
    QObject::connect(&wholeLimit, &QTimer::timeout, &wholeLimit, giveUp);
    openLimit.start(options.openTimeout);
    wholeLimit.start(options.requestTimeout);
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    openLimit.stop();
    wholeLimit.stop();
    sizeGuard.takeRest();
    if (timedOut) {
        writeInfoLog(maskedLogText(url) + QStringLiteral(" timeout"));
        co_return false;
    }
    if (sizeGuard.tooLarge() ||
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return false;
    co_return traceReportsIpv6(QString::fromUtf8(body));
}

} // namespace

IpInfoSource serverIpInfoSource() {
    IpInfoSource source;
    source.name = QStringLiteral("server");
    return source;
}

IpInfoSource cloudflareIpInfoSource() {
    IpInfoSource source;
    source.name = QStringLiteral("cloudflare");
    return source;
}

QUrl ipTraceUrl() {
    return QUrl(AppSettings::instance().text("ipTraceUrl"));
}

TraceRecord parseTraceText(const QString &body) {
    QHash<QString, QString> values;
    for (const QString &line : body.split(u'\n')) {
        const QStringList parts = line.split(u'=');
        if (parts.size() == 2)
            values.insert(parts.at(0), parts.at(1));
    }
    TraceRecord record;
    record.fl = values.value(QStringLiteral("fl"));
    record.h = values.value(QStringLiteral("h"));
    record.ip = values.value(QStringLiteral("ip"));
    record.ts = values.value(QStringLiteral("ts"));
    record.visit_scheme = values.value(QStringLiteral("visit_scheme"));
    record.uag = values.value(QStringLiteral("uag"));
    record.colo = values.value(QStringLiteral("colo"));
    record.sliver = values.value(QStringLiteral("sliver"));
    record.http = values.value(QStringLiteral("http"));
    record.loc = values.value(QStringLiteral("loc"));
    record.tls = values.value(QStringLiteral("tls"));
    record.sni = values.value(QStringLiteral("sni"));
    record.warp = values.value(QStringLiteral("warp"));
    record.gateway = values.value(QStringLiteral("gateway"));
    record.rbi = values.value(QStringLiteral("rbi"));
    record.kex = values.value(QStringLiteral("kex"));
    return record;
}

bool traceReportsIpv6(const QString &body) {
    for (const QString &line : body.split(u'\n')) {
        if (!line.startsWith(QLatin1String("ip")))
            continue;
        const QStringList parts = line.split(u'=');
        return parts.size() > 1 && parts.at(1).contains(u':');
    }
    return false;
}

std::optional<OutboundIpInfo> readCachedIpInfo() {
    // Decoded here rather than by readDecodedPreference, so that a broken cache is reported in
    // this cache's own words.
    try {
        const auto decoded = readJsonPreference(ipInfoKey);
        if (!decoded || decoded->is_null())
            return std::nullopt;
        return outboundIpInfoFromJson(*decoded);
    } catch (const std::exception &error) {
        (void)removeStoredKey(ipInfoKey);
        writeInfoLog(QStringLiteral("getIpInfo from localCache error: ") +
                     QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

QCoro::Task<std::optional<OutboundIpInfo>> fetchIpInfo(IpInfoFetchOptions options) {
    if (!options.wait)
        options.wait = waitOnLoop;
    std::optional<OutboundIpInfo> info = co_await fromBackend(options);
    if (!info)
        info = co_await fromTrace(options);
    if (info) {
        const QString text = QString::fromStdString(toJson(*info).dump());
        (void)savePreference(ipInfoKey, text);
        writeInfoLog(QStringLiteral("getIpInfo from ") +
                     info->ipInfoSource->name.value_or(QString()) + QStringLiteral(": ") + text);
        failureReported = false;
        co_return info;
    }
    std::optional<OutboundIpInfo> cached = readCachedIpInfo();
    if (!failureReported) {
        failureReported = true;
        const QString reason = QStringLiteral("fallback to localCache(") +
                               (cached ? QStringLiteral("exist") : QStringLiteral("null")) +
                               QStringLiteral(")");
        (void)reportCheckPoint(ExceptionReportType::getIpInfoFailed, reason);
    }
    co_return cached;
}

QCoro::Task<bool> hasIpv6Connectivity(Ipv6ProbeOptions options) {
    bool connected = false;
    try {
        connected = co_await probeIpv6(options);
    } catch (const std::exception &error) {
        printDebugLog(QStringLiteral("ipv6 probe failed: ") + QString::fromUtf8(error.what()));
    }
    co_return connected;
}

std::optional<QString> carrierEnglishName(const std::optional<QString> &code) {
    if (code == QStringLiteral("dianxin"))
        return QStringLiteral("China Telecom");
    if (code == QStringLiteral("liantong"))
        return QStringLiteral("China Unicom");
    if (code == QStringLiteral("yidong"))
        return QStringLiteral("China Mobile");
    return std::nullopt;
}

QCoro::Task<std::optional<IpRangeInfo>> fetchServerIpInfo() {
    const ApiResult result = co_await app::fetchServerIpInfo();
    if (result.isSuccess() && result.data && result.data->is_object()) {
        try {
            IpRangeInfo info = ipRangeInfoFromJson(*result.data);
            info.isp = carrierEnglishName(info.isp);
            if (!info.country_code)
                info.country_code = QStringLiteral("CN");
            co_return info;
        } catch (const std::exception &error) {
            printDebugLog(QStringLiteral("ip info unreadable: ") + QString::fromUtf8(error.what()));
        }
    }
    showToast(result.message);
    co_return std::nullopt;
}

} // namespace app::diagnostics
