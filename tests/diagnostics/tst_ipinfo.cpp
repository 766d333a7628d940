#include "tests/api/backendfixture.h"
#include "tests/diagnostics/tracepage.h"

#include "app/api/httpclient.h"
#include "app/api/requestfailure.h"
#include "app/diagnostics/checkpoint.h"
#include "app/diagnostics/diagnosticshooks.h"
#include "app/diagnostics/ipinfo.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <chrono>

using app::OutboundIpInfo;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

const QString ipInfoPath = QStringLiteral("/getIpInfo");
const QString checkPointPath = QStringLiteral("/vantoClient/api/client/exception/checkPoint");

// Points at the page on main()'s stack and is set before the tests run; init() dereferences it
// without a check.
TracePage *tracePage = nullptr;

vendorsim::BackendServer &server() {
    return BackendFixture::instance().server();
}

// Copies the matching entries in journal order, so a list taken here stays valid after
// clearJournal().
QList<vendorsim::JournalEntry> requestsTo(const QString &path) {
    QList<vendorsim::JournalEntry> found;
    for (const auto &entry : server().journal()) {
        if (entry.path == path)
            found.append(entry);
    }
    return found;
}

// Strings come back without quotes, anything else as its JSON text: "a" gives a, 5 gives 5 and
// null gives null.
QString textOf(const ordered_json &value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

// The waits between retries, recorded instead of slept.
struct RecordedWaits {
    QList<std::chrono::milliseconds> waits;
    app::diagnostics::IpInfoFetchOptions options() {
        app::diagnostics::IpInfoFetchOptions options;
        options.wait = [this](std::chrono::milliseconds wait) -> QCoro::Task<> {
            waits.append(wait);
            co_return;
        };
        return options;
    }
};

// Blocks in a local event loop until the task ends, so network events are still handled meanwhile.
// The task and the output pointer are parameters, not captures, which keeps them in the
// coroutine's own frame. The optional spares T a default constructor, and it is filled by the time
// waitFor() returns.
template <typename T> T await(QCoro::Task<T> task) {
    std::optional<T> result;
    QCoro::waitFor([](QCoro::Task<T> inner, std::optional<T> *out) -> QCoro::Task<> {
        *out = co_await std::move(inner);
    }(std::move(task), &result));
    return std::move(*result);
}

// Gives nothing until a report has arrived, so callers can poll it; with several reports the
// latest is parsed. A body that is not JSON throws.
std::optional<ordered_json> checkPointBody() {
    const auto posts = requestsTo(checkPointPath);
    if (posts.isEmpty())
        return std::nullopt;
    return ordered_json::parse(posts.last().body.toStdString());
}

// Writes through the application's own serializer, so the look-up reads back the format it stores
// itself. The source is marked as the server, which tells a cached record from one the trace page
// gave.
void storeCache(const QString &outIp, const QString &country) {
    OutboundIpInfo info;
    info.outIp = outIp;
    info.countryCode = country;
    info.ipInfoSource = app::diagnostics::serverIpInfoSource();
    app::preferenceStore().put(QStringLiteral("ipInfo"),
                               QString::fromStdString(app::toJson(info).dump()));
}

} // namespace

// Cases share one object for the whole run. QtTest calls initTestCase() once and init() before
// every data row, so a case may change faults, the page or the account without undoing it, unless
// init() does not cover that piece of state.
class TestIpInfo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        (void)BackendFixture::instance();
        // The store has to be loaded before init() removes a key from it.
        QCoro::waitFor(app::loadPreferenceStore());
        // The hook keeps a pointer to this object, which lives in main() until the run is over.
        app::diagnostics::diagnosticsHooks().showToast = [this](const QString &text) {
            m_toasts.append(text);
        };
    }

    // Gives every row an empty cache, request counts of zero, a signed-in account and a trace page
    // that answers with both an address and a country. Cases that expect a token or a fallback to
    // the trace page rely on these defaults.
    void init() {
        (void)app::preferenceStore().removePreferenceKey(QStringLiteral("ipInfo"));
        m_toasts.clear();
        server().clearFaults();
        server().clearJournal();
        BackendFixture::instance().clearLog();
        tracePage->status = 200;
        tracePage->silent = false;
        tracePage->requests = 0;
        tracePage->body = "fl=1\nh=trace.test\nip=203.0.113.7\nts=1\nloc=DE\nwarp=off\n";
        BackendFixture::instance().signInDemoAccount();
    }

    void backendAnswerIsKeptAndLogged() {
        RecordedWaits waits;
        const auto info = await(app::diagnostics::fetchIpInfo(waits.options()));

        QVERIFY(info);
        QCOMPARE(info->outIp, std::optional<QString>(QStringLiteral("127.0.0.1")));
        QCOMPARE(info->countryCode, std::optional<QString>(QStringLiteral("DE")));
        // Compared as text with both the stored setting and the log line, so key order and the
        // lack of spaces count, not just the values.
        const QString json = QStringLiteral(
            R"({"outIp":"127.0.0.1","countryCode":"DE","ipInfoSource":{"name":"server"}})");
        QCOMPARE(app::readStringSetting(QStringLiteral("ipInfo")), json);
        QVERIFY(BackendFixture::instance().logEntries().contains(
            QStringLiteral("getIpInfo from server: ") + json));
        const auto requests = requestsTo(ipInfoPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("x-token").value_or(QByteArray()),
                 QByteArray(vendorsim::BackendServer::demoToken));
        // A good backend answer ends the look-up, and the trace page is not contacted.
        QCOMPARE(tracePage->requests, 0);
    }

    // Two requests from the same client port travelled over one connection; a second connection
    // open beside the first would have a port of its own.
    void backendIsAskedOverTheConnectionItKeeps() {
        RecordedWaits waits;
        QVERIFY(await(app::diagnostics::fetchIpInfo(waits.options())));
        QVERIFY(await(app::diagnostics::fetchIpInfo(waits.options())));

        const auto requests = requestsTo(ipInfoPath);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[1].peerPort, requests[0].peerPort);
    }

    // A 503 is the retried kind of failure: four attempts with three waits between them, then one
    // request to the trace page. The first wait is 500 ms and each later one is 1.5 times the one
    // before: 500 × 1.5 = 750 and 750 × 1.5 = 1125.
    void unavailableBackendIsAskedFourTimesThenTheTracePage() {
        vendorsim::Fault busy =
            vendorsim::Fault::reply(503, R"({"code":"503","msg":"busy","success":false})");
        busy.times = 4;
        server().setFault(ipInfoPath, busy);
        RecordedWaits waits;

        const auto info = await(app::diagnostics::fetchIpInfo(waits.options()));

        QCOMPARE(requestsTo(ipInfoPath).size(), 4);
        QCOMPARE(waits.waits, (QList<std::chrono::milliseconds>{500ms, 750ms, 1125ms}));
        QCOMPARE(tracePage->requests, 1);
        // The session token belongs to the backend and must not reach the trace page. Header names
        // ignore case, hence the lowering before the search.
        QVERIFY(!tracePage->lastRequest.toLower().contains("x-token"));
        QVERIFY(info);
        QCOMPARE(info->outIp, std::optional<QString>(QStringLiteral("203.0.113.7")));
        QCOMPARE(info->ipInfoSource->name, std::optional<QString>(QStringLiteral("cloudflare")));
        QVERIFY(
            app::readStringSetting(QStringLiteral("ipInfo")).contains(QLatin1String("cloudflare")));
    }

    // Each row is an answer that sends the look-up to the trace page after a single attempt.
    // Several carry a valid address and country, so it is the status, the depth or the size that
    // rules them out.
    void backendFailuresThatAreNotRetried_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("no country code") << QByteArray(R"({"request":"198.51.100.1"})") << 200;
        QTest::newRow("not an object") << QByteArray("[1]") << 200;
        QTest::newRow("server error")
            << QByteArray(R"({"request":"1.1.1.1","country_code":"US"})") << 500;
        // Well-formed JSON whose nesting alone makes it unusable; a parser that recursed once per
        // level could exhaust the stack here.
        QTest::newRow("nested 50,000 deep")
            << QByteArray(R"({"request":"1.1.1.1","country_code":"US","x":)" +
                          QByteArray(50000, '[') + QByteArray(50000, ']') + "}")
            << 200;
        // The filler alone is 65,536 bytes, so with the fields around it the body exceeds 64 KiB.
        QTest::newRow("larger than an answer can be")
            << QByteArray("{\"request\":\"1.1.1.1\",\"country_code\":\"US\",\"x\":\"" +
                          QByteArray(64 * 1024, 'x') + "\"}")
            << 200;
    }
    // Unlike the 503 above, a 500 or a malformed 200 is final: one backend request, no recorded
    // wait, and the result names the trace source.
    void backendFailuresThatAreNotRetried() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        server().setFault(ipInfoPath, vendorsim::Fault::reply(status, body));
        RecordedWaits waits;

        const auto info = await(app::diagnostics::fetchIpInfo(waits.options()));

        QCOMPARE(requestsTo(ipInfoPath).size(), 1);
        QVERIFY(waits.waits.isEmpty());
        QVERIFY(info);
        QCOMPARE(info->ipInfoSource->name, std::optional<QString>(QStringLiteral("cloudflare")));
    }

    void backendRedirectCarriesNoTokenElsewhere() {
        // Another origin on this machine that records what reaches it.
        vendorsim::BackendServer::Options options;
        // The second server uses a certificate from the same trusted authority, so a failed TLS
        // handshake cannot be the reason why its journal stays empty.
        options.certificatePath =
            BackendFixture::instance().trustedAuthority().serverCertificatePath;
        options.privateKeyPath = BackendFixture::instance().trustedAuthority().serverKeyPath;
        vendorsim::BackendServer elsewhere(options);
        QVERIFY(elsewhere.listen());
        QUrl target = elsewhere.baseUrl();
        target.setPath(ipInfoPath);
        server().setFault(ipInfoPath, vendorsim::Fault::redirectTo(target));
        RecordedWaits waits;

        const auto info = await(app::diagnostics::fetchIpInfo(waits.options()));

        QCOMPARE(requestsTo(ipInfoPath).size(), 1);
        // Empty means that the redirect was not followed at all, not merely followed without the
        // token. The look-up treats it as a backend failure and moves on to the trace page.
        QVERIFY(elsewhere.journal().isEmpty());
        QVERIFY(info);
        QCOMPARE(info->ipInfoSource->name, std::optional<QString>(QStringLiteral("cloudflare")));
    }

    void bothSourcesFailingFallBackToTheCacheWithACheckPoint_data() {
        QTest::addColumn<bool>("cached");
        QTest::newRow("nothing cached") << false;
        QTest::newRow("cached") << true;
    }
    // With both sources failing, the look-up returns the cached record if there is one and nothing
    // otherwise, and in both cases sends a report that says which it was.
    void bothSourcesFailingFallBackToTheCacheWithACheckPoint() {
        QFETCH(bool, cached);
        // Has to come before storeCache(), because it removes the "ipInfo" key, and before the
        // fault is set, because it needs a look-up that succeeds.
        endAnyFailure();
        if (cached)
            storeCache(QStringLiteral("192.0.2.9"), QStringLiteral("JP"));
        // Either empty or the record just stored; a failed look-up must leave it as it was.
        const QString before = app::readStringSetting(QStringLiteral("ipInfo"));
        server().setFault(ipInfoPath, vendorsim::Fault::reply(500, "{}"));
        // An address without a loc line is not enough, so the trace page fails as a source
        // although it answers with status 200.
        tracePage->body = "ip=203.0.113.7\n";
        RecordedWaits waits;

        const auto info = await(app::diagnostics::fetchIpInfo(waits.options()));

        QCOMPARE(info.has_value(), cached);
        if (cached)
            QCOMPARE(info->outIp, std::optional<QString>(QStringLiteral("192.0.2.9")));
        QCOMPARE(app::readStringSetting(QStringLiteral("ipInfo")), before);
        // The report can reach the server after the look-up has returned, so its arrival is polled
        // for.
        QTRY_VERIFY(checkPointBody().has_value());
        const ordered_json exception = (*checkPointBody())["exception"];
        QCOMPARE(textOf(exception["type"]), QStringLiteral("get_ip_info_failed"));
        // The details travel as JSON text inside a JSON string and need a second parse.
        const ordered_json content =
            ordered_json::parse(exception["contentStr"].get<std::string>());
        QCOMPARE(textOf(content["reason"]), cached
                                                ? QStringLiteral("fallback to localCache(exist)")
                                                : QStringLiteral("fallback to localCache(null)"));
        QCOMPARE(textOf(content["ipInfoAddress"]),
                 cached ? QStringLiteral("192.0.2.9") : QStringLiteral("unknown"));
    }

    // A run of failures counts as one event: the first failed look-up is reported, the following
    // ones are silent, and a success in between makes the next failure reportable again.
    void lookUpsFailingForAMinuteReportOnce() {
        endAnyFailure();
        server().setFault(ipInfoPath, vendorsim::Fault::reply(500, "{}"));
        tracePage->status = 500;
        RecordedWaits waits;
        // The connect flow asks again 2 s after every failed look-up.
        int lookUps = 0;
        // Only counts simulated time and does not sleep: 0, 2, ... 58 s makes 30 rounds. Nothing
        // is cached at this point, so each round returns no value.
        for (std::chrono::seconds elapsed{0}; elapsed < 60s; elapsed += 2s) {
            QVERIFY(!await(app::diagnostics::fetchIpInfo(waits.options())));
            ++lookUps;
        }
        QCOMPARE(lookUps, 30);
        QCOMPARE(requestsTo(ipInfoPath).size(), 30);
        QTRY_COMPARE(requestsTo(checkPointPath).size(), 1);
        // The count of one is reached as soon as the first report arrives; the pause gives a
        // wrongly sent second one time to show up.
        QTest::qWait(200);
        QCOMPARE(requestsTo(checkPointPath).size(), 1);

        // A look-up that succeeds ends the failure; the next one that fails is reported again.
        server().clearFaults();
        tracePage->status = 200;
        QVERIFY(await(app::diagnostics::fetchIpInfo(waits.options())));
        server().setFault(ipInfoPath, vendorsim::Fault::reply(500, "{}"));
        tracePage->status = 500;
        // These look-ups fail at both sources yet return a value, because the success just before
        // filled the cache. The journal was not cleared, so the expected total is two reports: one
        // for each run of failures.
        for (int again = 0; again < 3; ++again)
            QVERIFY(await(app::diagnostics::fetchIpInfo(waits.options())));
        QTRY_COMPARE(requestsTo(checkPointPath).size(), 2);
        QTest::qWait(200);
        QCOMPARE(requestsTo(checkPointPath).size(), 2);
    }

    // The backend sends headers and then stalls, while the trace page stays silent. Each source
    // has to be abandoned by its own time limit, and with an empty cache nothing is left to
    // return.
    void aServerThatNeverAnswersIsGivenUp() {
        vendorsim::Fault stall;
        stall.stallAfterHeaders = true;
        server().setFault(ipInfoPath, stall);
        tracePage->silent = true;
        RecordedWaits waits;
        app::diagnostics::IpInfoFetchOptions options = waits.options();
        // One limit for each of the two sources adds up to about 600 ms, well under the 5 s
        // allowed below even on a slow machine.
        options.sourceTimeout = 300ms;
        QElapsedTimer elapsed;
        elapsed.start();

        const auto info = await(app::diagnostics::fetchIpInfo(options));

        QVERIFY(!info);
        QCOMPARE(tracePage->requests, 1);
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
    }

    void traceText_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("loc");
        QTest::addColumn<QString>("warp");
        QTest::newRow("plain") << "ip=203.0.113.7\nloc=DE\n"
                               << "203.0.113.7"
                               << "DE"
                               << "";
        // Splitting "warp=off=x" at the equals signs gives three parts instead of two, so the line
        // is dropped and warp stays empty. The last line is read although no newline ends it.
        QTest::newRow("two equals signs are skipped") << "warp=off=x\nip=1.2.3.4"
                                                      << "1.2.3.4"
                                                      << ""
                                                      << "";
        // A repeated key overwrites the earlier value, so FR replaces DE; a key that does not
        // occur leaves its field empty.
        QTest::newRow("later line wins") << "loc=DE\nloc=FR\nwarp=on"
                                         << ""
                                         << "FR"
                                         << "on";
        QTest::newRow("no equals sign") << "ip\nloc"
                                        << ""
                                        << ""
                                        << "";
    }
    void traceText() {
        QFETCH(QString, body);
        QFETCH(QString, ip);
        QFETCH(QString, loc);
        QFETCH(QString, warp);
        const app::TraceRecord record = app::diagnostics::parseTraceText(body);
        QCOMPARE(record.ip, ip);
        QCOMPARE(record.loc, loc);
        QCOMPARE(record.warp, warp);
    }

    // The first text fails to parse, while the second is valid JSON of the wrong shape. Both count
    // as a broken cache.
    void brokenCacheIsRemovedAndLogged_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("not json") << "{outIp";
        QTest::newRow("not an object") << "[1,2]";
    }
    // Reading an unusable record removes it, so later reads find no cache instead of hitting the
    // same error again. Exactly one log entry is expected.
    void brokenCacheIsRemovedAndLogged() {
        QFETCH(QString, text);
        app::preferenceStore().put(QStringLiteral("ipInfo"), text);
        QVERIFY(!app::diagnostics::readCachedIpInfo());
        QVERIFY(!app::preferenceStore().contains(QStringLiteral("ipInfo")));
        const QStringList log = BackendFixture::instance().logEntries();
        QCOMPARE(log.size(), 1);
        QVERIFY(log.first().startsWith(QLatin1String("getIpInfo from localCache error: ")));
    }

    void ipv6Answer_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("ipv6");
        QTest::newRow("ipv6 address") << "fl=1\nip=2001:db8::1\nts=2" << true;
        QTest::newRow("ipv4 address") << "ip=192.0.2.1\n" << false;
        QTest::newRow("no ip line") << "loc=DE\n" << false;
    }
    // The answer depends on the address in the ip line alone; without such a line it is false, not
    // an error.
    void ipv6Answer() {
        QFETCH(QString, body);
        QFETCH(bool, ipv6);
        QCOMPARE(app::diagnostics::traceReportsIpv6(body), ipv6);
    }

    void standInTracePageReportsTheClientAddress_data() {
        QTest::addColumn<bool>("ipv6Mode");
        QTest::addColumn<QString>("ip");
        QTest::newRow("as the socket saw it") << false << "127.0.0.1";
        QTest::newRow("ipv6 mode") << true << vendorsim::BackendServer::traceIpv6Address;
    }
    void standInTracePageReportsTheClientAddress() {
        QFETCH(bool, ipv6Mode);
        QFETCH(QString, ip);
        server().setTraceIpv6Mode(ipv6Mode);
        // No token: the page is public.
        app::UserStore::instance().currentAccount() = std::nullopt;
        QUrl url = server().baseUrl();
        url.setPath(QStringLiteral("/cdn-cgi/trace"));

        const app::HttpReply reply = await(app::httpClientFactory().createBackendClient().send(
            "GET", url, app::RequestBody(), app::HeaderMap()));
        // Reset before the first check, because a failing QCOMPARE leaves the function at once and
        // init() does not restore this mode; later cases would then see the IPv6 address.
        server().setTraceIpv6Mode(false);

        QCOMPARE(reply.header("content-type").value_or(QByteArray()), QByteArray("text/plain"));
        const QString body = textOf(reply.data);
        const app::TraceRecord record = app::diagnostics::parseTraceText(body);
        QCOMPARE(record.ip, ip);
        QCOMPARE(record.loc, QStringLiteral("DE"));
        // The h field has to repeat host and port as the client addressed them, which is the
        // authority part of the URL.
        QCOMPARE(record.h, url.authority());
        QCOMPARE(app::diagnostics::traceReportsIpv6(body), ipv6Mode);
    }

    // The configured trace host has no IPv6 address, so the probe can answer false without opening
    // a connection.
    void traceHostWithoutIpv6AddressAnswersFalseWithoutARequest() {
        QVERIFY(!await(app::diagnostics::hasIpv6Connectivity()));
        QCOMPARE(tracePage->requests, 0);
    }

    // A known carrier code becomes a display name and an unknown one gives no name. A missing
    // country becomes CN here, whereas fetchIpInfo() rejects an answer without a country.
    void serverRecordForDisplay_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("isp");
        QTest::addColumn<QString>("country");
        QTest::newRow("mobile carrier")
            << QByteArray(
                   R"({"request":"1.2.3.4","isp":"yidong","country_code":"CN","source":"x"})")
            << "China Mobile"
            << "CN";
        QTest::newRow("other carrier, no country")
            << QByteArray(R"({"request":"1.2.3.4","isp":"Example Net","source":"x"})") << ""
            << "CN";
    }
    void serverRecordForDisplay() {
        QFETCH(QByteArray, body);
        QFETCH(QString, isp);
        QFETCH(QString, country);
        server().setFault(ipInfoPath, vendorsim::Fault::reply(200, body));
        const auto info = await(app::diagnostics::fetchServerIpInfo());
        QVERIFY(info);
        // An absent isp and an empty one are treated alike by this check.
        QCOMPARE(info->isp.value_or(QString()), isp);
        QCOMPARE(info->country_code, std::optional<QString>(country));
        QVERIFY(m_toasts.isEmpty());
    }

    // The failure yields no record and shows the backend's own message, exactly once.
    void serverRecordFailureShowsItsMessage() {
        server().setFault(ipInfoPath, vendorsim::Fault::errorReply(500, QStringLiteral("E9"),
                                                                   QStringLiteral("no info")));
        QVERIFY(!await(app::diagnostics::fetchServerIpInfo()));
        QCOMPARE(m_toasts, QStringList{QStringLiteral("no info")});
    }

    void checkPointOfASignedOutUser() {
        app::UserStore::instance().currentAccount() = std::nullopt;
        // Replaces the machine's interface list with fixed names, which makes the joined value
        // "lo,eth0" predictable; the hook is emptied again at the end of the case.
        app::diagnostics::diagnosticsHooks().networkInterfaceNames = [] {
            return QStringList{"lo", "eth0"};
        };
        app::ApiResult refused;
        refused.status = QStringLiteral("E100");
        refused.message = QStringLiteral("bad");

        QCoro::waitFor(app::diagnostics::reportCheckPoint(
            app::ExceptionReportType::ticketSubmitFailed, refused, QStringLiteral("\nmore")));

        const auto posts = requestsTo(checkPointPath);
        QCOMPARE(posts.size(), 1);
        // Sent empty; the transport leaves a header with an empty value out.
        QVERIFY(posts.first().header("x-token").value_or(QByteArray()).isEmpty());
        const ordered_json body = ordered_json::parse(posts.first().body.toStdString());
        QStringList keys;
        for (auto it = body.begin(); it != body.end(); ++it)
            keys.append(QString::fromStdString(it.key()));
        // The parser keeps insertion order, so this pins the order in which the fields are sent as
        // well as their names.
        QCOMPARE(keys, (QStringList{"deviceCode", "deviceName", "deviceOs", "deviceType",
                                    "deviceVersion", "username", "exception"}));
        QCOMPARE(textOf(body["username"]), QStringLiteral("unknown"));
        QCOMPARE(textOf(body["deviceType"]), QStringLiteral("windows"));
        const ordered_json exception = body["exception"];
        QCOMPARE(textOf(exception["type"]), QStringLiteral("ticket_submit_failed"));
        // A UUID written with hyphens and no braces: 32 hexadecimal digits plus 4 hyphens.
        QCOMPARE(textOf(exception["id"]).size(), 36);
        QVERIFY(exception["content"] == ordered_json::object());
        const QString contentStr = textOf(exception["contentStr"]);
        QVERIFY(contentStr.endsWith(QLatin1String("}\nmore")));
        // The extra text follows the JSON object directly. "\nmore" is five characters, one
        // newline and four letters, and cutting them off leaves text that parses.
        const ordered_json content = ordered_json::parse(contentStr.chopped(5).toStdString());
        QStringList contentKeys;
        for (auto it = content.begin(); it != content.end(); ++it)
            contentKeys.append(QString::fromStdString(it.key()));
        QCOMPARE(contentKeys, (QStringList{"timestamp", "reason", "currentInterface", "countryCode",
                                           "ipInfoAddress", "ipInfoCountryCode"}));
        // The refused call's status and message are joined with one space.
        QCOMPARE(textOf(content["reason"]), QStringLiteral("E100 bad"));
        QCOMPARE(textOf(content["currentInterface"]), QStringLiteral("lo,eth0"));
        // init() emptied the cache, so there is no record to take a country from.
        QCOMPARE(textOf(content["ipInfoCountryCode"]), QStringLiteral("unknown"));
        app::diagnostics::diagnosticsHooks().networkInterfaceNames = {};
    }

    // Building the content for this type throws. reportCheckPoint() must keep that exception from
    // its caller and post nothing.
    void iosTunnelAbortIsNeverSent() {
        bool threw = false;
        try {
            (void)app::diagnostics::buildCheckPointContent(app::ExceptionReportType::iosTunnelAbort,
                                                           QStringLiteral("x"));
        } catch (const app::diagnostics::UnsupportedOperationError &) {
            threw = true;
        }
        QVERIFY(threw);
        QCoro::waitFor(app::diagnostics::reportCheckPoint(app::ExceptionReportType::iosTunnelAbort,
                                                          QStringLiteral("x")));
        QVERIFY(requestsTo(checkPointPath).isEmpty());
    }

private:
    // A look-up that succeeds, so that no failure an earlier case left is still running; the
    // cache it fills and its requests are forgotten.
    void endAnyFailure() {
        // Call this while both servers still answer normally. The cache and the journal are
        // cleaned after the look-up, since the look-up is what fills them.
        RecordedWaits waits;
        QVERIFY(await(app::diagnostics::fetchIpInfo(waits.options())));
        (void)app::preferenceStore().removePreferenceKey(QStringLiteral("ipInfo"));
        server().clearJournal();
        tracePage->requests = 0;
    }

    // Filled by the hook from initTestCase() and emptied by init(), so it holds the current row's
    // messages only.
    QStringList m_toasts;
};

// The environment is prepared before the application object exists. The page is created after that
// object and before the test, so it is destroyed in time and outlives every request to it.
int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TracePage page;
    tracePage = &page;
    // The trace page's address joins the settings before anything reads them.
    BackendFixture::overrideSetting("ipTraceUrl", page.url().toString());
    TestIpInfo test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ipinfo.moc"
