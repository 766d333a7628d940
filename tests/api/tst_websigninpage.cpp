/*
 * Drives the web sign-in page of the simulated backend over HTTP and checks its answers from the
 * outside. Each test starts from a sound JSON document, encrypts it with the application's own
 * cipher and sends it either in the page's query or as a field of the posted form. The answer
 * comes back as a plain status, redirect target and body, which the tests compare with what they
 * expect. The server is shared through the fixture, so its two callback settings outlive a test
 * and are put back before the next one. A running application object is needed before the first
 * request.
 */
#include "tests/api/backendfixture.h"

#include "app/frame/aeshelpers.h"
#include "app/frame/appsettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>

using nlohmann::ordered_json;
using vendorsim::BackendServer;

namespace {

// Plain copy of what the tests look at, so it stays valid after the network reply is gone. A
// status of 0 means that no HTTP status arrived, which no test accepts.
struct Reply {
    int status = 0;
    QByteArray location;
    QString body;
};

// Sends one request and blocks until it has finished. A method other than "POST" goes out as a
// GET, and its body is then ignored.
Reply send(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
           const QByteArray &contentType = "application/x-www-form-urlencoded") {
    // Created on the first call and owned by the application object, which must therefore exist by
    // then.
    static auto *manager = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkRequest request(url);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // This replaces the list of authorities rather than adding to it, so for this request only
    // certificates issued under the configured ones are accepted. The default configuration itself
    // is left as it was, since ssl is a copy.
    ssl.setCaCertificates(
        QSslCertificate::fromPath(app::AppSettings::instance().extraCaCertificates()));
    request.setSslConfiguration(ssl);
    // The callback is for the application, not for this client to follow.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The default body is null, not merely empty, so a GET carries no content type.
    if (!body.isNull())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    QNetworkReply *reply = method == "POST" ? manager->post(request, body) : manager->get(request);
    // The reply finishes from the event loop, which first runs inside wait(), so a spy set up
    // after the request was started still sees the signal.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(10000))
        qWarning("no answer from the stand-in");
    Reply answer;
    // Without a status the attribute is an invalid variant and toInt() gives 0, so after a timeout
    // the caller's status check fails instead of this function.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.location = reply->rawHeader("Location");
    answer.body = QString::fromUtf8(reply->readAll());
    // Everything needed has been copied out by now; the deletion itself waits for the event loop.
    reply->deleteLater();
    return answer;
}

// Builds a document that the page accepts, and from which the refusal rows each depart in one
// respect. The order of the assignments matters: ordered_json keeps it when dumping, and the page
// refuses the same keys in another order. The date is in milliseconds and the id is a random UUID
// without braces.
ordered_json soundDocument() {
    ordered_json code = ordered_json::object();
    code["scheme"] = "vantoqor://";
    code["currentDate"] = QDateTime::currentMSecsSinceEpoch();
    code["clientId"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    code["deviceType"] = "windows";
    code["downloadSource"] = "windows_official";
    return code;
}

// The client's own cipher, as the sign-in URL carries it.
QString clientCodeOf(const ordered_json &document) {
    return app::encryptText(QString::fromStdString(document.dump()));
}

// A null code leaves the query out altogether, as the posting tests want, since their code travels
// in the form. Percent-encoding keeps characters such as "&" or "+" in the code from being read as
// part of the query's syntax.
QUrl pageUrl(const QString &clientCode) {
    QUrl url = BackendFixture::instance().server().webSignInUrl();
    if (!clientCode.isNull())
        url.setQuery(QStringLiteral("clientCode=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(clientCode)),
                     QUrl::StrictMode);
    return url;
}

// A null clientCode still yields the field, with an empty value: the "missing" row thus posts
// "clientCode=" while its GET has no such parameter.
QByteArray form(const QString &email, const QString &password, const QString &clientCode) {
    return "email=" + QUrl::toPercentEncoding(email) +
           "&password=" + QUrl::toPercentEncoding(password) +
           "&clientCode=" + QUrl::toPercentEncoding(clientCode);
}

const QString demoEmail = QLatin1String(BackendServer::demoEmail);
const QString demoPassword = QLatin1String(BackendServer::demoPassword);

} // namespace

// The stand-in's web sign-in page: it reads and checks the client's clientCode, takes the
// account's e-mail and password and sends the browser to the application's callback.
class TestWebSignInPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so the settings
    // changed by theCallbackKnobs don't leak into later tests.
    void init() {
        BackendFixture::instance().server().setWebSignInCallbackPath(QStringLiteral("/callback"));
        BackendFixture::instance().server().setWebSignInOmitsType(false);
    }

    void theFormCarriesASoundClientCode() {
        const QString code = clientCodeOf(soundDocument());
        const Reply reply = send("GET", pageUrl(code));
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.body.contains(QStringLiteral("<form id=\"signInForm\" method=\"post\"")));
        QVERIFY(reply.body.contains(QStringLiteral("id=\"email\" name=\"email\"")));
        QVERIFY(reply.body.contains(QStringLiteral("id=\"password\" name=\"password\"")));
        // The code is compared in its escaped form because it stands inside an HTML attribute.
        QVERIFY(reply.body.contains(QStringLiteral("name=\"clientCode\" type=\"hidden\" value=\"") +
                                    code.toHtmlEscaped() + QLatin1Char('"')));
    }

    void unsoundClientCodesAreRefused_data() {
        QTest::addColumn<QString>("clientCode");
        QTest::addColumn<QString>("problem");
        // Applies one change to a fresh sound document and encrypts the result, so that the row
        // fails for that change alone.
        auto changed = [](const std::function<void(ordered_json &)> &change) {
            ordered_json document = soundDocument();
            change(document);
            return clientCodeOf(document);
        };
        QTest::newRow("missing") << QString() << QStringLiteral("missing");
        QTest::newRow("garbage") << QStringLiteral("not-a-client-code")
                                 << QStringLiteral("decrypt");
        // This one decrypts and parses, so it gets past the check that stops "garbage" and fails
        // on being an array.
        QTest::newRow("not an object")
            << app::encryptText(QStringLiteral("[1,2]")) << QStringLiteral("not a JSON object");
        // Erasing and assigning again moves the key to the end: scheme, clientId, deviceType,
        // downloadSource, currentDate. The value has to be copied first, as a reference would
        // dangle after the erase.
        QTest::newRow("keys out of order") << changed([](ordered_json &d) {
            const ordered_json date = d["currentDate"];
            d.erase("currentDate");
            d["currentDate"] = date;
        }) << QStringLiteral("keys");
        QTest::newRow("a key missing")
            << changed([](ordered_json &d) { d.erase("downloadSource"); })
            << QStringLiteral("keys");
        QTest::newRow("a key more")
            << changed([](ordered_json &d) { d["extra"] = 1; }) << QStringLiteral("keys");
        // One hour back, 3,600,000 ms, must already count as too old.
        QTest::newRow("stale date") << changed([](ordered_json &d) {
            d["currentDate"] = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
        }) << QStringLiteral("not recent");
        // Read as milliseconds, a present-day count of seconds such as 1,700,000,000 is less than
        // 20 days after the start of 1970, hence far too old.
        QTest::newRow("date in seconds") << changed([](ordered_json &d) {
            d["currentDate"] = QDateTime::currentSecsSinceEpoch();
        }) << QStringLiteral("not recent");
        // The digits are right but the JSON type is a string, so the complaint must be about the
        // type and not about the age.
        QTest::newRow("date as text") << changed([](ordered_json &d) {
            d["currentDate"] = std::to_string(QDateTime::currentMSecsSinceEpoch());
        }) << QStringLiteral("not an integer");
        QTest::newRow("other scheme") << changed([](ordered_json &d) { d["scheme"] = "vantoqor"; })
                                      << QStringLiteral("scheme");
        // The third group, "11ec", starts with the version digit 1; a random UUID has 4 there.
        QTest::newRow("time-based uuid") << changed([](ordered_json &d) {
            d["clientId"] = "c232ab00-9414-11ec-b3c8-9f6bdeced846";
        }) << QStringLiteral("clientId");
        // toString() without an argument puts braces around the UUID, which soundDocument avoids.
        QTest::newRow("uuid with braces") << changed([](ordered_json &d) {
            d["clientId"] = QUuid::createUuid().toString().toStdString();
        }) << QStringLiteral("clientId");
        QTest::newRow("other device")
            << changed([](ordered_json &d) { d["deviceType"] = "android"; })
            << QStringLiteral("deviceType");
        QTest::newRow("other source")
            << changed([](ordered_json &d) { d["downloadSource"] = "windows_store"; })
            << QStringLiteral("downloadSource");
    }

    // The problem text must appear in the page, so a row refused for some other reason fails too.
    void unsoundClientCodesAreRefused() {
        QFETCH(QString, clientCode);
        QFETCH(QString, problem);
        const Reply page = send("GET", pageUrl(clientCode));
        QCOMPARE(page.status, 400);
        QVERIFY2(page.body.contains(problem), qPrintable(page.body));
        QVERIFY(!page.body.contains(QStringLiteral("<form")));
        // The form refuses the same code, with the right password too.
        const Reply submitted =
            send("POST", pageUrl(QString()), form(demoEmail, demoPassword, clientCode));
        QCOMPARE(submitted.status, 400);
        QVERIFY(submitted.location.isEmpty());
    }

    // Follows the sign-in to its end: the token in the redirect is exchanged for a session token,
    // and the server must know an account for that one.
    void theRightPasswordRedirectsToTheCallback() {
        const Reply reply = send("POST", pageUrl(QString()),
                                 form(demoEmail, demoPassword, clientCodeOf(soundDocument())));
        QCOMPARE(reply.status, 302);
        // Both ends are anchored, so a further parameter or another order fails the match; the
        // group captures the token for the exchange below.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^vantoqor://auth/callback\\?token=(\\w+)&type=h5$"))
                .match(QString::fromLatin1(reply.location));
        QVERIFY2(match.hasMatch(), reply.location.constData());

        // The token is a base token of the demo account: it buys a session.
        ordered_json exchange = ordered_json::object();
        exchange["deviceCode"] = "web-sign-in-test";
        exchange["flag"] = BackendServer::webSignInFlag;
        exchange["token"] = match.captured(1).toStdString();
        const Reply session = send("POST",
                                   BackendFixture::instance().server().baseUrl().resolved(QUrl(
                                       QStringLiteral("/vantoClient/api/base/v3/service-token"))),
                                   QByteArray::fromStdString(exchange.dump()), "application/json");
        QCOMPARE(session.status, 200);
        const ordered_json answer = ordered_json::parse(session.body.toStdString());
        QVERIFY(answer["data"]["token"].is_string());
        QVERIFY(BackendFixture::instance().server().accountForToken(
            QString::fromStdString(answer["data"]["token"].get<std::string>())));
    }

    // Each row changes one setting and leaves the other at the value init() gives it.
    void theCallbackKnobs_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("omitType");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wrong path")
            << QStringLiteral("/elsewhere") << false
            << QStringLiteral("^vantoqor://auth/elsewhere\\?token=\\w+&type=h5$");
        QTest::newRow("no type") << QStringLiteral("/callback") << true
                                 << QStringLiteral("^vantoqor://auth/callback\\?token=\\w+$");
    }

    void theCallbackKnobs() {
        QFETCH(QString, path);
        QFETCH(bool, omitType);
        QFETCH(QString, expected);
        BackendFixture::instance().server().setWebSignInCallbackPath(path);
        BackendFixture::instance().server().setWebSignInOmitsType(omitType);
        const Reply reply = send("POST", pageUrl(QString()),
                                 form(demoEmail, demoPassword, clientCodeOf(soundDocument())));
        QCOMPARE(reply.status, 302);
        QVERIFY2(QRegularExpression(expected).match(QString::fromLatin1(reply.location)).hasMatch(),
                 reply.location.constData());
    }

    // The unknown account comes with a valid password, so both kinds of failure must lead to the
    // same page.
    void aWrongPasswordShowsTheFormAgain_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::newRow("wrong password") << demoEmail << QStringLiteral("not-the-password");
        QTest::newRow("unknown account") << QStringLiteral("nobody@plimox.test") << demoPassword;
        QTest::newRow("markup in the e-mail")
            << QStringLiteral("\"><script>alert(1)</script>") << demoPassword;
    }

    void aWrongPasswordShowsTheFormAgain() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        const QString code = clientCodeOf(soundDocument());
        const Reply reply = send("POST", pageUrl(QString()), form(email, password, code));
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.location.isEmpty());
        QVERIFY(reply.body.contains(QStringLiteral("id=\"error\"")));
        // The e-mail typed in is filled in again, but escaped: the quote in the markup row must
        // arrive as "&quot;" and can't close the attribute.
        QVERIFY(reply.body.contains(QStringLiteral("value=\"") + email.toHtmlEscaped() +
                                    QLatin1Char('"')));
        QVERIFY(!reply.body.contains(QStringLiteral("<script>")));
        // The code has to survive the failed attempt, or the form shown again could not be
        // submitted successfully.
        QVERIFY(reply.body.contains(QStringLiteral("value=\"") + code + QLatin1Char('"')));
    }

    // The fields are the ones that succeed elsewhere; only the content type differs, so it alone
    // causes the refusal.
    void aFormThatIsNotUrlEncodedIsRefused() {
        const Reply reply =
            send("POST", pageUrl(QString()),
                 form(demoEmail, demoPassword, clientCodeOf(soundDocument())), "text/plain");
        QCOMPARE(reply.status, 400);
        QVERIFY(reply.location.isEmpty());
    }
};

// The application object comes before the test run because send() hangs its network manager on it
// and waits on its event loop. qExec() returns the number of failed tests, so the process exits
// with 0 only when none failed.
int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestWebSignInPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_websigninpage.moc"
