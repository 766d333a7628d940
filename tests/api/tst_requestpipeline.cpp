#include "tests/api/backendfixture.h"
#include "tests/api/hostiletokens.h"

#include "app/api/backendapi.h"
#include "app/api/models/recordruntime.h"
#include "app/api/requestpipeline.h"
#include "app/frame/appcontext.h"
#include "app/frame/appfiles.h"
#include "app/frame/framehooks.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "app/frame/workerjob.h"
#include "app/localization/install.h"
#include "app/localization/translator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>
#include <QTcpServer>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <memory>

using namespace std::chrono_literals;
using app::ApiResult;
using vendorsim::Fault;

Q_DECLARE_METATYPE(vendorsim::Fault)

namespace {

template <typename T> T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

QUrl apiUrl(const QString &path) {
    return QUrl(BackendFixture::instance().server().baseUrl().toString() +
                QStringLiteral("/vantoClient/api") + path);
}

app::RequestOptions tokenHeader(const QString &token) {
    return app::RequestOptions{app::HeaderMap{{QStringLiteral("x-token"), token}}};
}

int countEntries(const QStringList &entries, const QString &text) {
    return int(std::count(entries.begin(), entries.end(), text));
}

} // namespace

class TestRequestPipeline : public QObject {
    Q_OBJECT

    vendorsim::BackendServer &server() { return BackendFixture::instance().server(); }

private Q_SLOTS:
    void initTestCase() {
        (void)BackendFixture::instance();
        QCoro::waitFor(app::loadPreferenceStore());
        app::localization::install();
        (void)app::frameHooks().resolveAppLocale();
    }
    void init() {
        server().clearFaults();
        server().clearJournal();
        BackendFixture::instance().clearLog();
        BackendFixture::connectionKinds() = {QStringLiteral("ethernet")};
        BackendFixture::instance().signInDemoAccount();
        app::appTranslator().setCurrentLocale(app::Translator::fallbackLocale());
    }

    void noConnectivitySendsAndLogsNothing();
    void successIsHttpLevelOnly();
    void failuresGiveTheirTexts_data();
    void failuresGiveTheirTexts();
    void stalledReplyIsRetriedForGetOnly_data();
    void stalledReplyIsRetriedForGetOnly();
    void connectTimeoutIsRetriedForPostToo();
    void backendErrorCodesReachTheSession_data();
    void backendErrorCodesReachTheSession();
    void newTokenRenewsTheSessionFromTheApiOriginOnly();
    void aNewTokenThatCouldWriteHeadersIsRefused_data();
    void aNewTokenThatCouldWriteHeadersIsRefused();
    void headerValuesThatWouldWriteLinesAreNeverSent_data();
    void headerValuesThatWouldWriteLinesAreNeverSent();
    void redirectsCarryNoTokenElsewhere_data();
    void redirectsCarryNoTokenElsewhere();
    void hostileRepliesFailTheirRequest_data();
    void hostileRepliesFailTheirRequest();
    void acceptLanguageIsTheAppLocale_data();
    void acceptLanguageIsTheAppLocale();
    void logBlocksAreEncryptedAndFreeOfSecrets();
    void secretsAreMaskedByNameInAnyCase();
    void urlsInLogTextsKeepNoSecret_data();
    void urlsInLogTextsKeepNoSecret();
    void requestUrlIsLoggedMasked();
    void queryValuesArePercentEncoded();
    void requestsShareTheBackendsKeptConnection();
    void aStalledRequestHoldsNoOtherBack_data();
    void aStalledRequestHoldsNoOtherBack();
    void aReplyThatFindsNoDecodingThreadFailsAsATimeOut();
};

void TestRequestPipeline::noConnectivitySendsAndLogsNothing() {
    BackendFixture::connectionKinds() = {QStringLiteral("none")};
    const ApiResult result = await(app::getRequest(apiUrl(QStringLiteral("/device/list"))));
    QCOMPARE(result.message, QStringLiteral("No internet connection"));
    QVERIFY(!result.status && !result.data);
    QVERIFY(server().journal().isEmpty());
    QCOMPARE(BackendFixture::instance().logEntries(), QStringList());

    BackendFixture::connectionKinds() = {};
    QCOMPARE(await(app::getRequest(apiUrl(QStringLiteral("/device/list")))).message,
             QStringLiteral("No internet connection"));
}

void TestRequestPipeline::successIsHttpLevelOnly() {
    server().setFault(QStringLiteral("/vantoClient/api/clientUser/regionalRestrict/check"), [] {
        Fault fault;
        fault.status = 200;
        fault.body = R"({"code":"ERR_COUNTRY_BLACKLIST","msg":"Not here","success":false})";
        return fault;
    }());
    const ApiResult result = await(
        app::getRequest(apiUrl(QStringLiteral("/clientUser/regionalRestrict/check")),
                        tokenHeader(QString::fromLatin1(vendorsim::BackendServer::demoToken))));
    QVERIFY(result.isSuccess());
    QCOMPARE(result.message, QStringLiteral("network error"));
    QCOMPARE(
        QString::fromStdString(result.data->dump()),
        QStringLiteral(R"({"code":"ERR_COUNTRY_BLACKLIST","msg":"Not here","success":false})"));
}

void TestRequestPipeline::failuresGiveTheirTexts_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::newRow("connection refused")
        << "refused"
        << QStringLiteral("Network error\uFF08RequestFailureKind.connectionError\uFF09");
    QTest::newRow("untrusted certificate")
        << "untrusted"
        << QStringLiteral("Network error\uFF08RequestFailureKind.badCertificate\uFF09");
    QTest::newRow("dropped connection")
        << "dropped"
        << QStringLiteral("Network error\uFF08RequestFailureKind.connectionError\uFF09");
    QTest::newRow("HTML error page")
        << "html" << QStringLiteral("Network error\uFF08errorCode=500\uFF09");
    QTest::newRow("error envelope without a message")
        << "nomsg" << QStringLiteral("Network error\uFF08errorCode=403\uFF09");
    QTest::newRow("JSON reply that does not decode")
        << "badjson" << QStringLiteral("Network error");
}

void TestRequestPipeline::failuresGiveTheirTexts() {
    QFETCH(QString, situation);
    QFETCH(QString, message);

    QUrl url = apiUrl(QStringLiteral("/device/list"));
    std::unique_ptr<vendorsim::BackendServer> untrusted;
    const QString path = QStringLiteral("/vantoClient/api/device/list");
    if (situation == QLatin1String("refused")) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        url.setPort(closed.serverPort());
    } else if (situation == QLatin1String("untrusted")) {
        vendorsim::BackendServer::Options options;
        options.certificatePath =
            BackendFixture::instance().untrustedAuthority().serverCertificatePath;
        options.privateKeyPath = BackendFixture::instance().untrustedAuthority().serverKeyPath;
        untrusted = std::make_unique<vendorsim::BackendServer>(options);
        QVERIFY(untrusted->listen());
        url.setPort(untrusted->port());
    } else if (situation == QLatin1String("dropped")) {
        Fault fault;
        fault.dropConnection = true;
        server().setFault(path, fault);
    } else if (situation == QLatin1String("html")) {
        server().setFault(path, Fault::htmlErrorPage(500));
    } else if (situation == QLatin1String("nomsg")) {
        Fault fault;
        fault.status = 403;
        fault.body = R"({"code":"ERR_SOMETHING","success":false})";
        server().setFault(path, fault);
    } else if (situation == QLatin1String("badjson")) {
        Fault fault;
        fault.status = 200;
        fault.body = "{not json";
        server().setFault(path, fault);
    }
    const ApiResult result = await(app::getRequest(url, tokenHeader(QStringLiteral("t"))));
    QCOMPARE(result.message, message);
    QVERIFY(!result.status);
    QCOMPARE(countEntries(BackendFixture::instance().logEntries(),
                          QStringLiteral("retrying request...")),
             0);
    if (untrusted)
        QVERIFY(untrusted->journal().isEmpty());
}

void TestRequestPipeline::stalledReplyIsRetriedForGetOnly_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("stallAfterHeaders");
    QTest::addColumn<int>("sends");
    QTest::newRow("GET stalled after headers is sent four times") << "get" << true << 4;
    QTest::newRow("POST stalled after headers is sent once") << "post" << true << 1;
    QTest::newRow("GET answered too late is sent four times") << "get" << false << 4;
    QTest::newRow("POST answered too late is sent once") << "post" << false << 1;
}

void TestRequestPipeline::stalledReplyIsRetriedForGetOnly() {
    QFETCH(QString, method);
    QFETCH(bool, stallAfterHeaders);
    QFETCH(int, sends);

    Fault stall;
    stall.stallAfterHeaders = stallAfterHeaders;
    if (!stallAfterHeaders)
        stall.delay = 400ms;
    server().setFault(QStringLiteral("/vantoClient/api/workTicket/create"), stall);
    server().setFault(QStringLiteral("/vantoClient/api/workTicket/list/query"), stall);
    const QUrl url =
        apiUrl(method == QLatin1String("get") ? QStringLiteral("/workTicket/list/query")
                                              : QStringLiteral("/workTicket/create"));
    const ApiResult result = await(app::sendRequest(
        method, url, std::nullopt, app::RequestBody(),
        tokenHeader(QString::fromLatin1(vendorsim::BackendServer::demoToken)), 150, 3));
    QCOMPARE(result.message, QStringLiteral("Network error(Time out)"));
    QCOMPARE(server().journal().size(), sends);
    QCOMPARE(countEntries(BackendFixture::instance().logEntries(),
                          QStringLiteral("retrying request...")),
             sends - 1);
}

void TestRequestPipeline::connectTimeoutIsRetriedForPostToo() {
    vendorsim::SilentListener silent;
    QVERIFY(silent.listen());
    QUrl url = apiUrl(QStringLiteral("/report/problem/add"));
    url.setPort(silent.port());
    const ApiResult result = await(app::sendRequest(QStringLiteral("post"), url, std::nullopt,
                                                    app::RequestBody(), std::nullopt, 150, 2));
    QCOMPARE(result.message, QStringLiteral("Network error(Time out)"));
    QCOMPARE(silent.acceptedConnections(), 3);
    QCOMPARE(countEntries(BackendFixture::instance().logEntries(),
                          QStringLiteral("retrying request...")),
             2);
}

void TestRequestPipeline::backendErrorCodesReachTheSession_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("tokenValid");
    QTest::addColumn<QString>("signState");
    for (const char *code : {"BLACK_TOKEN", "ERR_TOKEN_EXPIRED", "ERR_INVALID_TOKEN",
                             "ERR_ABNORMAL_TOKEN", "ERR_TOKEN_NOT_EXIST"})
        QTest::newRow(code) << code << false << "signIn";
    QTest::newRow("PWD_HAS_MODIFIED") << "PWD_HAS_MODIFIED" << true << "signOut";
    QTest::newRow("ERR_COUNTRY_BLACKLIST") << "ERR_COUNTRY_BLACKLIST" << true << "signIn";
}

void TestRequestPipeline::backendErrorCodesReachTheSession() {
    QFETCH(QString, code);
    QFETCH(bool, tokenValid);
    QFETCH(QString, signState);

    app::SessionState &session = app::SessionState::instance();
    session.signState() = app::SignState::signIn();
    session.tokenState() = app::TokenState(true);
    server().setFault(QStringLiteral("/vantoClient/api/c-end/user-info"),
                      Fault::errorReply(401, code, QStringLiteral("Refused: ") + code));
    const ApiResult result = await(app::getRequest(apiUrl(QStringLiteral("/c-end/user-info")),
                                                   tokenHeader(QStringLiteral("t"))));
    QCOMPARE(result.status, std::optional<QString>(code));
    QCOMPARE(result.message, QStringLiteral("Refused: ") + code);
    QVERIFY(!result.isSuccess());
    QCOMPARE(result.data->value("code", std::string()), code.toStdString());
    QCOMPARE(session.tokenState().value().valid(), tokenValid);
    QCOMPARE(session.signState().value().text(), signState);
}

void TestRequestPipeline::newTokenRenewsTheSessionFromTheApiOriginOnly() {
    const QString path = QStringLiteral("/vantoClient/api/device/list");
    server().issueNewToken(path, QStringLiteral("renewed-token"));
    const ApiResult result = await(
        app::getRequest(apiUrl(QStringLiteral("/device/list")),
                        tokenHeader(QString::fromLatin1(vendorsim::BackendServer::demoToken))));
    QVERIFY(result.isSuccess());
    QCOMPARE(app::currentToken(), QStringLiteral("renewed-token"));
    const auto stored = await(app::loadStoredAccount());
    QVERIFY(stored);
    QCOMPARE(stored->token(), std::optional<QString>(QStringLiteral("renewed-token")));

    // The same server under another origin is not the backend of the settings.
    QUrl elsewhere = apiUrl(QStringLiteral("/device/list"));
    elsewhere.setHost(QStringLiteral("localhost"));
    server().issueNewToken(path, QStringLiteral("foreign-token"));
    QVERIFY(await(app::getRequest(elsewhere, tokenHeader(QStringLiteral("renewed-token"))))
                .isSuccess());
    QCOMPARE(app::currentToken(), QStringLiteral("renewed-token"));
}

void TestRequestPipeline::aNewTokenThatCouldWriteHeadersIsRefused_data() {
    hostiletokens::addRows(hostiletokens::Path::replyHeader);
}

// The session keeps its token, and the requests after the reply carry it.
void TestRequestPipeline::aNewTokenThatCouldWriteHeadersIsRefused() {
    QFETCH(QString, token);
    const QString demoToken = QString::fromLatin1(vendorsim::BackendServer::demoToken);
    const QString storedPath = await(app::getUserInfoFilePath());
    QFile::remove(storedPath);
    server().issueNewToken(QStringLiteral("/vantoClient/api/device/list"), token);

    QVERIFY(await(app::fetchDeviceList()).isSuccess());
    QCOMPARE(app::currentToken(), demoToken);
    QVERIFY(!QFile::exists(storedPath));
    QVERIFY(await(app::fetchDeviceList()).isSuccess());
    QCOMPARE(server().journal().size(), 2);
    QCOMPARE(server().journal().last().header("x-token"), demoToken.toUtf8());
    QCOMPARE(hostiletokens::writtenByToken(server(), token), QString());

    const QStringList log = BackendFixture::instance().logEntries();
    QCOMPARE(log.filter(QStringLiteral("New-Token refused, the session keeps its token: ")).size(),
             1);
    QVERIFY(!hostiletokens::logCarries(log, token));
}

void TestRequestPipeline::headerValuesThatWouldWriteLinesAreNeverSent_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("CR LF and a header")
        << "x-token" << QStringLiteral("demo-session-token\r\nX-Evil: injected");
    QTest::newRow("CR LF CR LF and a request")
        << "vantoplus-log-name"
        << QStringLiteral("log.zip\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: 127.0.0.1");
    QTest::newRow("CR alone") << "x-user-id" << QStringLiteral("user\rX-Evil: injected");
    QTest::newRow("LF alone") << "x-token"
                              << QStringLiteral("demo-session-token\nX-Evil: injected");
    QTest::newRow("NUL") << "x-token" << QStringLiteral("demo-session-token") + QChar(u'\0');
}

// Every header, not only the token: the request fails before anything leaves, and the log says
// which header without its value.
void TestRequestPipeline::headerValuesThatWouldWriteLinesAreNeverSent() {
    QFETCH(QString, name);
    QFETCH(QString, value);
    const app::RequestOptions options{app::HeaderMap{{name, value}}};
    const ApiResult result =
        await(app::getRequest(apiUrl(QStringLiteral("/device/list")), options));
    QVERIFY(server().journal().isEmpty());
    QCOMPARE(server().malformedRequests(), 0);
    QVERIFY(!result.isSuccess());
    QCOMPARE(result.message, QStringLiteral("Network error(unknown)"));

    const QStringList log = BackendFixture::instance().logEntries();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().startsWith(QStringLiteral("request not sent: ")), qPrintable(log.first()));
    QVERIFY(log.first().contains(name));
    for (const QString &part : {QStringLiteral("X-Evil"), QStringLiteral("smuggled"),
                                QStringLiteral("demo-session-token")})
        QVERIFY2(!log.first().contains(part), qPrintable(log.first()));
}

void TestRequestPipeline::redirectsCarryNoTokenElsewhere_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("host");
    QTest::newRow("GET 302 to another port") << "get" << 302 << "127.0.0.1";
    QTest::newRow("GET 301 to another host name") << "get" << 301 << "localhost";
    QTest::newRow("POST 307 to another port") << "post" << 307 << "127.0.0.1";
}

void TestRequestPipeline::redirectsCarryNoTokenElsewhere() {
    QFETCH(QString, method);
    QFETCH(int, status);
    QFETCH(QString, host);

    // A second backend on this machine, another origin, that would hand out a token of its own.
    vendorsim::BackendServer::Options options;
    options.certificatePath = BackendFixture::instance().trustedAuthority().serverCertificatePath;
    options.privateKeyPath = BackendFixture::instance().trustedAuthority().serverKeyPath;
    vendorsim::BackendServer elsewhere(options);
    QVERIFY(elsewhere.listen());
    const QString path = QStringLiteral("/vantoClient/api/device/list");
    elsewhere.issueNewToken(path, QStringLiteral("foreign-token"));
    QUrl target = elsewhere.baseUrl();
    target.setHost(host);
    target.setPath(path);
    server().setFault(path, Fault::redirectTo(target, status));

    const QString token = QString::fromLatin1(vendorsim::BackendServer::demoToken);
    const ApiResult result = await(app::sendRequest(
        method, apiUrl(QStringLiteral("/device/list")), std::nullopt,
        app::RequestBody(nlohmann::ordered_json::object()), tokenHeader(token), 2000, 0));
    QVERIFY(!result.isSuccess());
    QCOMPARE(result.message, QStringLiteral("Network error\uFF08errorCode=%1\uFF09").arg(status));
    QCOMPARE(server().journal().size(), 1);
    QVERIFY(elsewhere.journal().isEmpty());
    QCOMPARE(app::currentToken(), token);
}

void TestRequestPipeline::hostileRepliesFailTheirRequest_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("message");
    const qint64 bound = app::httpClientFactory().createBackendClient().maxReplyBytes();
    QTest::newRow("50,000 nested arrays")
        << Fault::nestedArrays(50000) << QStringLiteral("Network error");
    QTest::newRow("nested one level too deep")
        << Fault::nestedArrays(app::maxJsonNesting + 1) << QStringLiteral("Network error");
    QTest::newRow("200 MB announced")
        << Fault::streamedBody(200LL * 1024 * 1024) << QStringLiteral("Network error(unknown)");
    QTest::newRow("one byte over the bound, announced")
        << Fault::streamedBody(bound + 1) << QStringLiteral("Network error(unknown)");
    QTest::newRow("one byte over the bound, unannounced")
        << Fault::streamedBody(bound + 1, false) << QStringLiteral("Network error(unknown)");
    Fault garbage;
    garbage.status = 200;
    garbage.body = QByteArray(64 * 1024, '{');
    QTest::newRow("JSON that is not") << garbage << QStringLiteral("Network error");
    Fault stalled = Fault::streamedBody(64 * 1024);
    stalled.stallAfterHeaders = true;
    QTest::newRow("stalled after the head") << stalled << QStringLiteral("Network error(Time out)");
    stalled = Fault::streamedBody(64 * 1024);
    stalled.stallAfterBodyBytes = 1000;
    QTest::newRow("stalled within the body")
        << stalled << QStringLiteral("Network error(Time out)");
}

void TestRequestPipeline::hostileRepliesFailTheirRequest() {
    QFETCH(Fault, fault);
    QFETCH(QString, message);
    const QString path = QStringLiteral("/vantoClient/api/c-end/user-info");
    server().setFault(path, fault);
    const ApiResult result = await(app::sendRequest(
        QStringLiteral("get"), apiUrl(QStringLiteral("/c-end/user-info")), std::nullopt,
        app::RequestBody(), tokenHeader(QString::fromLatin1(vendorsim::BackendServer::demoToken)),
        1000, 0));
    QCOMPARE(result.message, message);
    QVERIFY(!result.status && !result.data);
    QCOMPARE(server().journal().size(), 1);

    // The same reply within the bounds is taken as it is.
    server().clearFaults();
    server().setFault(path, Fault::nestedArrays(app::maxJsonNesting));
    const ApiResult deepest = await(app::getRequest(apiUrl(QStringLiteral("/c-end/user-info"))));
    QVERIFY(deepest.isSuccess());
}

void TestRequestPipeline::acceptLanguageIsTheAppLocale_data() {
    QTest::addColumn<QString>("storedLanguage");
    QTest::addColumn<QString>("switchedTo");
    QTest::addColumn<QString>("header");
    // The process runs under the POSIX "C" locale (see main), which the app takes as en_US.
    QTest::newRow("system locale, nothing chosen") << ""
                                                   << ""
                                                   << "en_US";
    QTest::newRow("chosen on the language page") << "zh_TW"
                                                 << ""
                                                 << "zh_TW";
    QTest::newRow("a stored text that names no language") << "xx_YY"
                                                          << ""
                                                          << "en_US";
    QTest::newRow("switched while running") << ""
                                            << "ja_JP"
                                            << "ja_JP";
    QTest::newRow("switched to a locale with a script") << ""
                                                        << "zh_Hant_TW"
                                                        << "zh_TW";
    QTest::newRow("switched to a locale without a country") << ""
                                                            << "de"
                                                            << "de_null";
    QTest::newRow("a deprecated language code") << ""
                                                << "in_ID"
                                                << "id_ID";
}

void TestRequestPipeline::acceptLanguageIsTheAppLocale() {
    QFETCH(QString, storedLanguage);
    QFETCH(QString, switchedTo);
    QFETCH(QString, header);
    const QString key = QString::fromLatin1(app::preferencekey::language);
    QVERIFY(await(app::savePreferenceOrRemove(
        key, storedLanguage.isEmpty() ? std::optional<app::PreferenceValue>()
                                      : std::optional<app::PreferenceValue>(storedLanguage))));
    // What the root view does at start-up, then what a change of language does.
    (void)app::frameHooks().resolveAppLocale();
    if (!switchedTo.isEmpty())
        app::appTranslator().setCurrentLocale(app::AppLocale::fromName(switchedTo));

    app::RequestOptions options{
        app::HeaderMap{{QStringLiteral("accept-language"), QStringLiteral("fr")}}};
    QVERIFY(await(app::getRequest(apiUrl(QStringLiteral("/c-end/store/free-lines")), options))
                .isSuccess());
    QCOMPARE(server().journal().size(), 1);
    QCOMPARE(server().journal().first().header("accept-language"),
             std::optional<QByteArray>(header.toUtf8()));
}

void TestRequestPipeline::logBlocksAreEncryptedAndFreeOfSecrets() {
    server().issueNewToken(QStringLiteral("/vantoClient/api/clientUser/initPwd"),
                           QStringLiteral("brand-new-secret"));
    // Whatever the stand-in thinks of the made-up body, the exchange succeeds.
    server().setFault(QStringLiteral("/vantoClient/api/clientUser/initPwd"),
                      Fault::successEnvelope(nullptr));
    const nlohmann::ordered_json body = nlohmann::ordered_json::parse(
        R"({"password":"hunter2","nested":{"oldPwd":"old-secret","list":[{"totp_secret":"JBSWY3DP"},)"
        R"({"secret":"JBSWY3DP","mfa_code":"123456","qrCode_url":"otpauth://totp/x?secret=JBSWY3DP"}]},"note":"kept"})");
    const ApiResult result = await(
        app::postRequest(apiUrl(QStringLiteral("/clientUser/initPwd")), body,
                         tokenHeader(QString::fromLatin1(vendorsim::BackendServer::demoToken))));
    QVERIFY(result.isSuccess());

    int encrypted = 0;
    const QStringList entries = BackendFixture::instance().logEntries(&encrypted);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(encrypted, app::AppContext::instance().isReleaseBuild() ? 2 : 0);
    const QString request = entries[0];
    const QString response = entries[1];
    QVERIFY2(
        request.startsWith(QStringLiteral("*** Request ***\nuri: ") +
                           apiUrl(QStringLiteral("/clientUser/initPwd")).toString() +
                           QStringLiteral("\nmethod: post\nqueryParameters: null\nrequestDate: ")),
        qPrintable(request));
    QVERIFY(request.contains(QStringLiteral(
        R"(data: {"password":"***","nested":{"oldPwd":"***","list":[{"totp_secret":"***"},)"
        R"({"secret":"***","mfa_code":"***","qrCode_url":"***"}]},"note":"kept"})")));
    QVERIFY(request.contains(QStringLiteral("connectTimeout: 0:00:10.000000\nsendTimeout: "
                                            "0:00:10.000000\nreceiveTimeout: 0:00:10.000000")));
    QVERIFY(request.contains(QStringLiteral("headers: {accept-language: en_US, x-token: ***}")));
    QVERIFY(response.startsWith(QStringLiteral("*** Response ***\nuri: ")));
    QVERIFY(response.contains(QStringLiteral("statusCode: 200")));
    QVERIFY(response.contains(QStringLiteral("New-Token: ***")));
    QVERIFY(response.contains(QStringLiteral(R"(responseData: {"code":"0")")));
    for (const QString &secret : {QStringLiteral("hunter2"), QStringLiteral("old-secret"),
                                  QStringLiteral("JBSWY3DP"), QStringLiteral("brand-new-secret"),
                                  QString::fromLatin1(vendorsim::BackendServer::demoToken)}) {
        QVERIFY2(!request.contains(secret) && !response.contains(secret), qPrintable(secret));
    }
}

void TestRequestPipeline::secretsAreMaskedByNameInAnyCase() {
    const QString path = QStringLiteral("/vantoClient/api/clientUser/initPwd");
    Fault reply;
    reply.status = 200;
    reply.body = R"({"code":"0","msg":"success","success":true,"data":{"Access_Token":"reply-1",)"
                 R"("refreshToken":"reply-2","totp_secret":"reply-3","qrCode_url":)"
                 R"("otpauth://totp/x?secret=reply-4","ciphertext":"reply-5","uuid":"kept-1"}})";
    reply.headers = {{"Set-Cookie", "session=reply-6"}, {"X-Api-Key", "reply-7"}};
    server().setFault(path, reply);

    const nlohmann::ordered_json body = nlohmann::ordered_json::parse(
        R"({"secret":"body-1","Password":"body-2","pwd":"body-3","accessToken":"body-4",)"
        R"("refresh_token":"body-5","apiKey":"body-6","mfa_code":"body-7","verifyCode":"body-8",)"
        R"("list":[{"NEWPWD":"body-9"}],"client_secret":"body-10","email":"kept-2"})");
    app::HeaderMap headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer head-1")},
                           {QStringLiteral("Cookie"), QStringLiteral("a=head-2")},
                           {QStringLiteral("X-TOKEN"), QStringLiteral("head-3")}};
    const app::QueryParameters query{{QStringLiteral("api_key"), QStringLiteral("query-1")},
                                     {QStringLiteral("Token"), QStringLiteral("query-2")},
                                     {QStringLiteral("country"), QStringLiteral("kept-3")}};
    QVERIFY(await(app::postRequest(apiUrl(QStringLiteral("/clientUser/initPwd")), body,
                                   app::RequestOptions{headers}, std::nullopt, query))
                .isSuccess());

    const QString logged = BackendFixture::instance().logEntries().join(QLatin1Char('\n'));
    for (const char *secret :
         {"reply-1", "reply-2", "reply-3", "reply-4", "reply-5", "reply-6", "reply-7", "body-1",
          "body-2",  "body-3",  "body-4",  "body-5",  "body-6",  "body-7",  "body-8",  "body-9",
          "body-10", "head-1",  "head-2",  "head-3",  "query-1", "query-2"})
        QVERIFY2(!logged.contains(QLatin1String(secret)), secret);
    for (const char *kept : {"kept-1", "kept-2", "kept-3"})
        QVERIFY2(logged.contains(QLatin1String(kept)), kept);
    QVERIFY(logged.contains(QStringLiteral("Authorization: ***")));
    QVERIFY(logged.contains(QStringLiteral("Set-Cookie: ***")));
}

void TestRequestPipeline::urlsInLogTextsKeepNoSecret_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");
    QTest::newRow("error text of the network stack")
        << "Error transferring https://127.0.0.1:4431/speedtest/v2?token=s1&size=10 - server "
           "replied: Bad Gateway"
        << "Error transferring https://127.0.0.1:4431/speedtest/v2?token=***&size=10 - server "
           "replied: Bad Gateway";
    QTest::newRow("names in any spelling, several URLs")
        << "a http://localhost/x?Access-Token=s1&b=2 then ws://localhost/y?x=1&api_key=s2#f"
        << "a http://localhost/x?Access-Token=***&b=2 then ws://localhost/y?x=1&api_key=***#f";
    QTest::newRow("percent-encoded name") << "https://localhost/p?to%6Ben=s1"
                                          << "https://localhost/p?to%6Ben=***";
    QTest::newRow("password of the URL") << "ftp://user:s1@localhost/p"
                                         << "ftp://user:***@localhost/p";
    QTest::newRow("nothing secret") << "https://localhost/p?lang=en&id=7 refused"
                                    << "https://localhost/p?lang=en&id=7 refused";
}

void TestRequestPipeline::urlsInLogTextsKeepNoSecret() {
    QFETCH(QString, text);
    QFETCH(QString, logged);
    QCOMPARE(app::maskedLogText(text), logged);
}

void TestRequestPipeline::requestUrlIsLoggedMasked() {
    QUrl url = apiUrl(QStringLiteral("/device/list"));
    url.setQuery(QStringLiteral("token=url-secret-1&page=1"));
    QVERIFY(await(app::getRequest(url)).status);
    const QString logged = BackendFixture::instance().logEntries().join(QLatin1Char('\n'));
    QVERIFY2(!logged.contains(QStringLiteral("url-secret-1")), qPrintable(logged));
    QVERIFY2(logged.contains(QStringLiteral("token=***&page=1")), qPrintable(logged));
}

void TestRequestPipeline::queryValuesArePercentEncoded() {
    const app::QueryParameters query{{QStringLiteral("content"), QStringLiteral("a+b & c=d/é#")},
                                     {QStringLiteral("clientVersion"), std::nullopt}};
    QVERIFY(await(app::getRequest(apiUrl(QStringLiteral("/c-end/store/free-lines")), std::nullopt,
                                  query))
                .isSuccess());
    const vendorsim::JournalEntry &entry = server().journal().first();
    QCOMPARE(entry.query, QStringLiteral("content=a%2Bb%20%26%20c%3Dd/%C3%A9%23&clientVersion"));
    QCOMPARE(entry.queryValue(QStringLiteral("content")),
             std::optional<QString>(QStringLiteral("a+b & c=d/é#")));
}

int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    // The system locale the app must not send as it is.
    qputenv("LC_ALL", "C");
    qunsetenv("LANGUAGE");
    QCoreApplication application(argc, argv);
    TestRequestPipeline test;
    return QTest::qExec(&test, argc, argv);
}

// The backend keeps a connection for the next request, and the client's requests go through one
// manager that reuses it; a reply that closes its connection leaves the next request a new one.
void TestRequestPipeline::requestsShareTheBackendsKeptConnection() {
    const QUrl url = apiUrl(QStringLiteral("/workTicket/list/query"));
    const auto token = tokenHeader(QString::fromLatin1(vendorsim::BackendServer::demoToken));
    for (int i = 0; i < 3; ++i)
        QVERIFY(await(app::getRequest(url, token)).data);
    // A body whose end only the closing connection marks.
    Fault unannounced = Fault::successEnvelope(nlohmann::ordered_json::array());
    unannounced.announceLength = false;
    unannounced.times = 1;
    server().setFault(QStringLiteral("/vantoClient/api/workTicket/list/query"), unannounced);
    for (int i = 0; i < 2; ++i)
        QVERIFY(await(app::getRequest(url, token)).data);

    const QList<vendorsim::JournalEntry> &journal = server().journal();
    QCOMPARE(journal.size(), 5);
    QCOMPARE(journal[1].peerPort, journal[0].peerPort);
    QCOMPARE(journal[2].peerPort, journal[0].peerPort);
    QCOMPARE(journal[3].peerPort, journal[0].peerPort);
    QVERIFY(journal[4].peerPort != journal[3].peerPort);
}

void TestRequestPipeline::aStalledRequestHoldsNoOtherBack_data() {
    QTest::addColumn<int>("stalled");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("retries");
    QTest::newRow("one stalled request through its four attempts") << 1 << 300 << 3;
    QTest::newRow("as many stalled requests as connections to one host") << 6 << 2500 << 0;
}

// Requests that stall, and each of their retries, hold no other request back: one started before,
// during or after their time-outs is answered in its own time.
void TestRequestPipeline::aStalledRequestHoldsNoOtherBack() {
    QFETCH(int, stalled);
    QFETCH(int, timeoutMs);
    QFETCH(int, retries);
    const QString stalledPath = QStringLiteral("/c-end/user-info");
    Fault stall;
    stall.stallAfterHeaders = true;
    server().setFault(QStringLiteral("/vantoClient/api") + stalledPath, stall);
    // The others are still under way whenever a stalled one times out.
    Fault slow;
    slow.delay = 120ms;
    server().setFault(QStringLiteral("/vantoClient/api/workTicket/unread/query"), slow);
    server().setFault(QStringLiteral("/vantoClient/api/clientUser/initDataV2"), slow);
    const auto token = tokenHeader(QString::fromLatin1(vendorsim::BackendServer::demoToken));

    auto stalledDone = std::make_shared<int>(0);
    for (int i = 0; i < stalled; ++i) {
        QCoro::connect(app::sendRequest(QStringLiteral("get"), apiUrl(stalledPath), std::nullopt,
                                        app::RequestBody(), token, timeoutMs, retries),
                       this, [stalledDone](const ApiResult &) { ++*stalledDone; });
    }
    QTRY_COMPARE(server().requestsTo(QStringLiteral("/vantoClient/api") + stalledPath), stalled);

    struct Other {
        QElapsedTimer clock;
        qint64 took = -1;
        bool success = false;
    };
    QList<std::shared_ptr<Other>> others;
    // One request on another path every 90 ms, while the stalled ones wait and retry.
    for (int i = 0; i < 15; ++i) {
        auto other = std::make_shared<Other>();
        other->clock.start();
        QCoro::Task<ApiResult> task =
            i % 2 ? app::postRequest(apiUrl(QStringLiteral("/clientUser/initDataV2")),
                                     nlohmann::ordered_json::object(), token)
                  : app::getRequest(apiUrl(QStringLiteral("/workTicket/unread/query")), token);
        QCoro::connect(std::move(task), this, [other](const ApiResult &result) {
            other->took = other->clock.elapsed();
            other->success = result.isSuccess();
        });
        others.append(other);
        QTest::qWait(90);
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(others.cbegin(), others.cend(),
                                         [](const auto &other) { return other->took >= 0; }),
                             45000);
    for (int i = 0; i < others.size(); ++i) {
        QVERIFY2(others[i]->success, qPrintable(QStringLiteral("request %1 failed").arg(i)));
        QVERIFY2(others[i]->took < 1000,
                 qPrintable(QStringLiteral("request %1 took %2 ms").arg(i).arg(others[i]->took)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(*stalledDone, stalled, 10000);
    QCOMPARE(server().requestsTo(QStringLiteral("/vantoClient/api") + stalledPath),
             stalled * (retries + 1));
}

// A reply large enough to be decoded off the loop, while every decoding thread is taken: the wait
// for one is bounded like the wait for the reply, and ends as a time-out.
void TestRequestPipeline::aReplyThatFindsNoDecodingThreadFailsAsATimeOut() {
    const QString path = QStringLiteral("/device/list");
    server().setFault(QStringLiteral("/vantoClient/api") + path,
                      Fault::streamedBody(app::HttpClient::offLoopBodyBytes));

    QThreadPool &pool = app::decodingPool();
    const int threads = pool.maxThreadCount();
    QSemaphore taken;
    QSemaphore letGo;
    for (int i = 0; i < threads; ++i) {
        pool.start([&taken, &letGo] {
            taken.release();
            (void)letGo.tryAcquire(1, 30000);
        });
    }
    struct Release {
        QSemaphore &letGo;
        QThreadPool &pool;
        int threads;
        ~Release() {
            letGo.release(threads);
            pool.waitForDone(30000);
        }
    } release{letGo, pool, threads};
    QVERIFY(taken.tryAcquire(threads, 10000));

    auto answer = std::make_shared<std::optional<ApiResult>>();
    QCoro::connect(app::sendRequest(QStringLiteral("get"), apiUrl(path), std::nullopt,
                                    app::RequestBody(), std::nullopt, 400, 0),
                   this, [answer](const ApiResult &result) { *answer = result; });
    QTRY_VERIFY_WITH_TIMEOUT(answer->has_value(), 10000);
    QCOMPARE((*answer)->message, QStringLiteral("Network error(Time out)"));
    QVERIFY(!(*answer)->data);

    // With a thread free again, the same reply decodes.
    letGo.release(threads);
    QVERIFY(pool.waitForDone(10000));
    const ApiResult decoded = await(app::getRequest(apiUrl(path)));
    QVERIFY(decoded.isSuccess());
    QVERIFY(decoded.data && decoded.data->contains("data"));
}

#include "tst_requestpipeline.moc"
