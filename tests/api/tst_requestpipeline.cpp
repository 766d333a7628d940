#include "tests/api/backendfixture.h"

#include "app/api/requestpipeline.h"
#include "app/frame/appcontext.h"
#include "app/frame/appfiles.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;
using app::ApiResult;
using vendorsim::Fault;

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
    void initTestCase() { (void)BackendFixture::instance(); }
    void init() {
        server().clearFaults();
        server().clearJournal();
        BackendFixture::instance().clearLog();
        BackendFixture::connectionKinds() = {QStringLiteral("ethernet")};
        BackendFixture::instance().signInDemoAccount();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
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
    void acceptLanguageIsTheAppLocale_data();
    void acceptLanguageIsTheAppLocale();
    void logBlocksAreEncryptedAndFreeOfSecrets();
    void queryValuesArePercentEncoded();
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

void TestRequestPipeline::acceptLanguageIsTheAppLocale_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("header");
    QTest::newRow("English of the US")
        << QLocale(QLocale::English, QLocale::UnitedStates) << "en_US";
    QTest::newRow("Chinese of Taiwan")
        << QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan) << "zh_TW";
    QTest::newRow("no country") << QLocale(QLocale::C) << "C_null";
}

void TestRequestPipeline::acceptLanguageIsTheAppLocale() {
    QFETCH(QLocale, locale);
    QFETCH(QString, header);
    QLocale::setDefault(locale);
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
    QCoreApplication application(argc, argv);
    TestRequestPipeline test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_requestpipeline.moc"
