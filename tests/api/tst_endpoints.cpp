/*
 * Sends the client's API requests to a simulated backend and reads from the server's journal what
 * really went over the wire. A table pairs each call with the method, path, query, token, content
 * type, body keys and part names it must produce, and one data-driven slot walks it by index. The
 * other slots look closer at paths that depend on the account, encrypted replies, fields the
 * requests fill in themselves, and hostile file names. All slots share one server and the client's
 * singletons, so init empties the journal and signs the demo account in again before each run.
 * Changes to the server's accounts outlast a slot, which is why the account deletion has to come
 * last.
 */
#include "tests/api/backendfixture.h"

#include "app/api/backendapi.h"
#include "app/api/endpoints.h"
#include "app/frame/aeshelpers.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"

#include <QCoreApplication>
#include <QTest>

#include <functional>

using app::ApiResult;
using nlohmann::ordered_json;

namespace {

using Call = std::function<QCoro::Task<ApiResult>()>;

// One expected request. The call is stored as a function, so building the table sends nothing; the
// request starts when the test invokes it.
struct EndpointCase {
    const char *name;
    Call call;
    QByteArray method;
    QString path;
    // True demands an x-token header with the demo account's token. False demands that the header
    // is absent, even though an account is signed in.
    bool token;
    // "" when the request has no body.
    QByteArray contentType;
    // Order matters: the keys are compared as a list, in the sequence in which the body carries
    // them.
    QStringList bodyKeys;
    QStringList partNames;
    // Compared as the journal records it, with escapes kept: a space is expected as %20 while "@"
    // stays as it is.
    QString query;
};

const QString api = QStringLiteral("/vantoClient/api");

// The first member stays empty. The part names the server sees, such as vantoZip and vantoImage,
// are therefore not set here but follow from the call that takes the file.
app::MultipartFile file(const char *name, QByteArray content) {
    return app::MultipartFile{QString(), QString::fromLatin1(name), std::move(content),
                              "application/octet-stream"};
}

// The request objects are locals, so the lambdas copy them with [=] and stay valid after the
// return. The requests hold just enough data to be sent; most values are made up, since the cases
// compare keys and not values.
QList<EndpointCase> endpointCases() {
    const QStringList none;
    app::PasswordSignInRequest signIn;
    signIn.username = QStringLiteral("demo@plimox.test");
    signIn.password = QString::fromLatin1(vendorsim::BackendServer::demoPassword);
    app::ServiceTokenRequest serviceToken;
    serviceToken.deviceCode = QStringLiteral("d");
    serviceToken.deviceName = QStringLiteral("n");
    serviceToken.deviceOs = QStringLiteral("windows_10");
    serviceToken.deviceType = QStringLiteral("x");
    serviceToken.flag = QStringLiteral("f");
    serviceToken.token = QStringLiteral("base");
    serviceToken.sourceType = QStringLiteral("x");
    // The verification code is invented and was not mailed by the server. That is enough here,
    // because a case needs an answer with a status and not a success.
    app::SignUpRequest signUp;
    signUp.deviceCode = QStringLiteral("d");
    signUp.email = QStringLiteral("new@plimox.test");
    signUp.password = QStringLiteral("p");
    signUp.verifyCode = QStringLiteral("123456");
    signUp.downloadSource = QStringLiteral("x");
    app::EmailRequest email;
    email.email = QStringLiteral("demo@plimox.test");
    app::SignOutRequest signOut;
    signOut.deviceCode = QStringLiteral("d");
    signOut.deviceName = QStringLiteral("n");
    signOut.email = QStringLiteral("e");
    signOut.phoneNum = QString();
    signOut.userUuid = QStringLiteral("u");
    app::DeviceOfflineRequest offline;
    offline.flag = QStringLiteral("f");
    offline.token = QStringLiteral("t");
    offline.deviceIds = QList<qint64>{11, 12};
    app::ClientInitRequest init;
    init.osType = QStringLiteral("windows");
    init.deviceCode = QStringLiteral("d");
    init.deviceName = QStringLiteral("n");
    init.deviceOs = QStringLiteral("o");
    init.deviceType = QStringLiteral("windows");
    init.terminalVersion = QStringLiteral("2.6.0");
    // deviceName is left unset, yet the expected keys of "custom rules saved" include it: an unset
    // field is still written to the body.
    app::CustomRuleEditRequest rules;
    rules.deviceCode = QStringLiteral("d");
    rules.ruleArr = QList<app::CustomRule>{
        app::customRuleFromJson(ordered_json::parse(R"({"description":"a.example"})"))};
    app::ProblemReport problem;
    problem.problem = QStringLiteral("slow");
    problem.reportEmail = QStringLiteral("demo@plimox.test");
    // Only deviceType and exception are given. The check-point case expects seven keys, so the
    // report must also write the fields that were missing from its source.
    const app::ExceptionReport exception = app::exceptionReportFromJson(
        ordered_json::parse(R"({"deviceType":"windows","exception":{"id":"1","content":{}}})"));
    // This report is passed on as ready-made JSON, and the order of the keys in the literal is the
    // order the case expects in the body.
    const ordered_json acceleration = ordered_json::parse(
        R"({"deviceCode":"d","deviceName":"n","deviceOs":"o","deviceType":"windows","deviceVersion":"10",)"
        R"("username":"demo@plimox.test","type":3010,"duration":10})");

    // The sign-in request above sets only username and password. The body is expected to carry all
    // eight keys regardless.
    const QStringList jsonKeys8{"deviceCode", "deviceName", "deviceOs", "deviceType",
                                "flag",       "password",   "username", "verifyCode"};
    const QByteArray json = "application/json";
    const QByteArray multipart = "multipart/form-data";
    // A reference to the API object itself. The [&tickets] lambdas refer to that object and not to
    // this local name, so they remain usable after the function returns.
    auto &tickets = app::workTicketApi();
    // The rows run in this order. Account deletion is last because the rows before it that expect
    // a token use the same demo account. Values follow the order of the struct's fields, and an
    // empty content type stands for a request without a body.
    return {
        {"base token",
         [=] { return app::requestBaseToken(signIn); },
         "POST",
         api + "/base/v4/base-token",
         false,
         json,
         jsonKeys8,
         none,
         {}},
        {"service token",
         [=] { return app::TokenServiceApi::instance().requestServiceToken(serviceToken); },
         "POST",
         api + "/base/v3/service-token",
         false,
         json,
         {"deviceCode", "deviceName", "deviceOs", "deviceType", "flag", "token", "sourceType",
          "clientVersion"},
         none,
         {}},
        {"two-factor state",
         [] { return app::checkMfaState("t", "f", "d"); },
         "POST",
         api + "/base/mfa/check",
         false,
         json,
         {"token", "flag", "device_code"},
         none,
         {}},
        {"two-factor code",
         [] { return app::validateTotpCode("123456", "S"); },
         "POST",
         api + "/base/v1/totp/valid",
         false,
         json,
         {"mfa_code", "secret"},
         none,
         {}},
        {"two-factor binding",
         [] { return app::bindTotpSecret("t", "f", "123456", "S"); },
         "POST",
         api + "/base/v1/totp/bind",
         false,
         json,
         {"token", "flag", "mfa_code", "secret"},
         none,
         {}},
        {"sign-up",
         [=] { return app::checkSignUp(signUp); },
         "POST",
         api + "/base/register/check",
         false,
         json,
         {"deviceCode", "email", "password", "verifyCode", "downloadSource"},
         none,
         {}},
        {"sign-up code",
         [=] { return app::sendSignUpCode(email); },
         "POST",
         api + "/base/register/email/sendCode",
         false,
         json,
         {"email"},
         none,
         {}},
        {"reset code",
         [=] { return app::sendPasswordResetCode(email); },
         "POST",
         api + "/base/clientUser/forgetPwd/send",
         false,
         json,
         {"email"},
         none,
         {}},
        {"password reset",
         [] { return app::resetPassword("demo@plimox.test", "654321", "new-password"); },
         "POST",
         api + "/base/clientUser/forgetPwd/check",
         false,
         json,
         {"code", "email", "password"},
         none,
         {}},
        {"sign-out",
         [=] { return app::signOutAccount(signOut); },
         "POST",
         api + "/base/logout",
         false,
         json,
         {"deviceCode", "deviceName", "email", "phoneNum", "userUuid"},
         none,
         {}},
        {"other devices out",
         [=] { return app::signOutDevices(offline); },
         "POST",
         api + "/base/clientUser/V2Offline",
         false,
         json,
         {"flag", "token", "deviceIds"},
         none,
         {}},
        {"account record", [] { return app::UserInfoApi::instance().fetchUserInfo(); }, "GET",
         api + "/c-end/user-info", true, "", none, none, "clientVersion"},
        {"devices",
         [] { return app::fetchDeviceList(); },
         "GET",
         api + "/device/list",
         true,
         "",
         none,
         none,
         {}},
        {"password change",
         [] { return app::changePassword("old", "new"); },
         "POST",
         api + "/clientUser/modifyPwd",
         true,
         json,
         {"newPwd", "oldPwd"},
         none,
         {}},
        {"first password",
         [] { return app::setFirstPassword("first"); },
         "POST",
         api + "/clientUser/initPwd",
         true,
         json,
         {"password"},
         none,
         {}},
        {"client init data",
         [=] { return app::UserInfoApi::instance().loadClientInitData(init); },
         "POST",
         api + "/clientUser/initDataV2",
         true,
         json,
         {"osType", "deviceCode", "deviceName", "deviceOs", "deviceType", "terminalVersion"},
         none,
         {}},
        {"consumer exits",
         [] { return app::fetchConsumerDropOffPoints(); },
         "GET",
         api + "/c-end/drop-off-points/get",
         true,
         "",
         none,
         none,
         {}},
        {"business exits", [] { return app::fetchBusinessDropOffPoints("windows_company"); }, "GET",
         api + "/dropOffPointV3/get", true, "", none, none, "platform=windows_company"},
        {"free lines",
         [] { return app::fetchFreeLines(); },
         "GET",
         api + "/c-end/store/free-lines",
         false,
         "",
         none,
         none,
         {}},
        {"entry points", [] { return app::fetchPickUpPoints("windows"); }, "GET",
         api + "/pickUpPointV2/getInfo", true, "", none, none, "platform=windows"},
        {"entry configuration", [] { return app::fetchEntryConfig("DE"); }, "GET",
         api + "/c-end/pick-up-points/config", true, "", none, none,
         "country=DE&deviceType=windows"},
        {"group rules", [] { return app::fetchGroupRules("DE"); }, "GET", api + "/groupRule/getV3",
         true, "", none, none, "country=DE"},
        {"accelerated apps",
         [] { return app::AcceleratedAppsApi::instance().fetchAcceleratedApps(); },
         "GET",
         api + "/clientUser/accelerateApps/get",
         true,
         "",
         none,
         none,
         {}},
        {"accelerated app switch",
         [] { return app::AcceleratedAppsApi::instance().adjustAcceleratedApp("app-2", true); },
         "POST",
         api + "/clientUser/accelerateApps/adjust",
         true,
         json,
         {"privateConfig"},
         none,
         {}},
        {"custom rules",
         [] { return app::fetchCustomRules(); },
         "GET",
         api + "/v1/clientUser/rules/get",
         true,
         "",
         none,
         none,
         {}},
        {"custom rules saved",
         [=] { return app::editCustomRules(rules); },
         "POST",
         api + "/v1/clientUser/rules/edit",
         true,
         json,
         {"deviceCode", "deviceName", "ruleArr"},
         none,
         {}},
        {"acceleration report",
         [=] { return app::reportAcceleration(acceleration); },
         "POST",
         api + "/clientUser/accelerate/enable",
         true,
         json,
         {"deviceCode", "deviceName", "deviceOs", "deviceType", "deviceVersion", "username", "type",
          "duration"},
         none,
         {}},
        {"regional restriction",
         [] { return app::checkRegionalRestriction(); },
         "GET",
         api + "/clientUser/regionalRestrict/check",
         true,
         "",
         none,
         none,
         {}},
        {"problem report",
         [=] { return app::addProblemReport(problem); },
         "POST",
         api + "/report/problem/add",
         true,
         json,
         {"problem", "reportEmail"},
         none,
         {}},
        {"diagnosis log",
         [] { return app::uploadDiagnosisLog("diag.zip", "dev-1", "PK-zip"); },
         "POST",
         api + "/report/diagLog/upload",
         true,
         multipart,
         none,
         {"file"},
         {}},
        {"check-point",
         [=] { return app::ExceptionCheckPointApi::instance().postCheckPoint(exception); },
         "POST",
         api + "/client/exception/checkPoint",
         true,
         json,
         {"deviceCode", "deviceName", "deviceOs", "deviceType", "deviceVersion", "username",
          "exception"},
         none,
         {}},
        {"ticket list",
         [&tickets] { return tickets.listTickets(); },
         "GET",
         api + "/workTicket/list/query",
         true,
         "",
         none,
         none,
         {}},
        {"ticket conversation", [&tickets] { return tickets.ticketReplies(1000); }, "GET",
         api + "/workTicket/desc/query", true, "", none, none, "orderId=1000"},
        {"new ticket",
         [&tickets] {
             // The text and the address travel in the query, while the files become parts: the
             // archive first, then one part per image. Both images share the name vantoImage, so
             // the expected list holds it twice.
             return tickets.createTicket("It fails", "demo@plimox.test", file("logs.zip", "PK"),
                                         {file("a.png", "A"), file("b.png", "B")});
         },
         "POST",
         api + "/workTicket/create",
         true,
         multipart,
         none,
         {"vantoZip", "vantoImage", "vantoImage"},
         "content=It%20fails&email=demo@plimox.test"},
        {"ticket reply",
         [&tickets] { return tickets.replyToTicket("More", 1000, {file("c.png", "C")}); },
         "POST",
         api + "/workTicket/reply",
         true,
         multipart,
         none,
         {"vantoImage"},
         "content=More&orderId=1000"},
        {"ticket closed",
         [&tickets] { return tickets.closeTicket(1000, "demo@plimox.test"); },
         "POST",
         api + "/workTicket/close",
         true,
         json,
         {"orderId", "userEmail"},
         none,
         {}},
        {"unread replies",
         [&tickets] { return tickets.unreadState(); },
         "GET",
         api + "/workTicket/unread/query",
         true,
         "",
         none,
         none,
         {}},
        {"server address information",
         [] { return app::fetchServerIpInfo(); },
         "GET",
         QStringLiteral("/getIpInfo"),
         true,
         "",
         none,
         none,
         {}},
        {"account deletion",
         [] { return app::destroyAccountData(); },
         "POST",
         api + "/clientUser/destroyData",
         true,
         "",
         none,
         none,
         {}},
    };
}

// Lists the top-level keys of a JSON body in the order sent. Nested keys are left out: for
// {"flag":"f","deviceIds":[11,12]} the result is flag, deviceIds.
QStringList keysOf(const QByteArray &body) {
    QStringList keys;
    // With exceptions turned off, the parser returns a discarded value for text that is not JSON.
    // An empty or multipart body therefore yields an empty list, which is what the cases without
    // body keys expect.
    const ordered_json json = ordered_json::parse(body.toStdString(), nullptr, false);
    if (json.is_object()) {
        for (const auto &[key, value] : json.items())
            keys.append(QString::fromStdString(key));
    }
    return keys;
}

// Runs the event loop until the task has finished and returns its result, so the slots can be
// written as plain sequential code. The task is moved because it cannot be copied.
template <typename T> T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

} // namespace

// The slots are run in the order of their declaration, so moving one also changes the server state
// it meets.
class TestEndpoints : public QObject {
    Q_OBJECT

    vendorsim::BackendServer &server() { return BackendFixture::instance().server(); }

private Q_SLOTS:
    // Creates the shared fixture before the first init, so that a failure to start it shows up
    // here and not in the first real test.
    void initTestCase() { (void)BackendFixture::instance(); }
    // QTest calls this before each slot and also before each data row. The checks for exactly one
    // journal entry depend on that.
    void init() {
        server().clearJournal();
        BackendFixture::instance().signInDemoAccount();
        // The sign state lives in a singleton, and the test of exit paths switches it to signed
        // out. Setting it here keeps one slot's state from leaking into the next.
        app::SessionState::instance().signState() = app::SignState::signIn();
    }

    void exitAndEntryPathsFollowTheAccount();
    void encryptedRepliesDecryptWithTheRulesKey();
    void passwordsAndFixedFieldsAreSetByTheRequests();
    void partFileNamesCannotForgeHeaders();
    // Last: it ends with the deletion of the demo account.
    void everyEndpointHasItsWireForm_data();
    void everyEndpointHasItsWireForm();
};

// The forged name holds quotes, an ampersand, line breaks and a blank line. Written raw into the
// part's header, it would end that header early and add one of its own. The names must come back
// unchanged on the server, and the second one shows that harmless spaces and ampersands survive
// too.
void TestEndpoints::partFileNamesCannotForgeHeaders() {
    const QString forged = QStringLiteral("a \"b\" & c.png\r\nX-Forged: 1\r\n\r\nbody");
    const QString plain = QStringLiteral("two words & more.png");
    // The placeholder name "x" is replaced at once, because the helper accepts Latin-1 literals
    // while these names are already QStrings.
    app::MultipartFile first = file("x", "first");
    first.fileName = forged;
    app::MultipartFile second = file("x", "second");
    second.fileName = plain;
    (void)await(app::workTicketApi().replyToTicket(QStringLiteral("More"), 1000, {first, second}));
    QCOMPARE(server().journal().size(), 1);
    // A reference into the journal, valid here because no further request is sent before the
    // checks end.
    const auto &parts = server().journal().first().parts;
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts[0].fileName, forged);
    QCOMPARE(parts[0].content, QByteArray("first"));
    QCOMPARE(parts[1].fileName, plain);
    // The parsed name equals the forged one, line breaks included, so it cannot show how the name
    // was sent. The raw body can: a line break directly before X-Forged would mean that it went
    // out unescaped.
    QVERIFY(!server().journal().first().body.contains("\r\nX-Forged"));
}

// The same two calls are made in different account states, and the path in the journal shows which
// endpoint was chosen. Exits come from free-lines when signed out, from drop-off-points for a
// consumer and from dropOffPointV3 for a business account; the entry configuration changes its
// path in the same way.
void TestEndpoints::exitAndEntryPathsFollowTheAccount() {
    app::SessionState::instance().signState() = app::SignState::signOut();
    QVERIFY(await(app::fetchExitLocations()).isSuccess());
    QCOMPARE(server().journal().last().path, api + "/c-end/store/free-lines");
    // The demo account's record was set up by init, but the signed-out state alone must be enough
    // to keep the token from being sent.
    QVERIFY(!server().journal().last().header("x-token"));

    app::SessionState::instance().signState() = app::SignState::signIn();
    QVERIFY(await(app::fetchExitLocations()).isSuccess());
    QCOMPARE(server().journal().last().path, api + "/c-end/drop-off-points/get");
    QVERIFY(await(app::fetchEntryConfig(QStringLiteral("DE"))).isSuccess());
    QCOMPARE(server().journal().last().path, api + "/c-end/pick-up-points/config");

    // The business account is put in place directly, without a sign-in request. Its details come
    // from the server's own record and the token is added by hand, so that the server recognises
    // the requests that follow.
    app::AccountInfo business = app::accountInfoFromJson(
        server().accounts().at(QString::fromLatin1(vendorsim::BackendServer::businessEmail)).info);
    business.token = QString::fromLatin1(vendorsim::BackendServer::businessToken);
    app::UserStore::instance().currentAccount() = app::accountRecordOf(business);
    QVERIFY(app::isBusinessUser());
    QVERIFY(await(app::fetchExitLocations()).isSuccess());
    QCOMPARE(server().journal().last().path, api + "/dropOffPointV3/get");
    QCOMPARE(server().journal().last().query, QStringLiteral("platform=windows_company"));
    QVERIFY(await(app::fetchEntryConfig(QStringLiteral("DE"))).isSuccess());
    QCOMPARE(server().journal().last().path, api + "/pickUpPointV3/config");

    // Without an account record the business check must answer false instead of failing, and the
    // token option must be empty. A null and an empty QString compare equal, so the header may be
    // missing or blank.
    app::UserStore::instance().currentAccount() = std::nullopt;
    QVERIFY(!app::isBusinessUser());
    QCOMPARE(app::tokenOptions().headers->value(QStringLiteral("x-token")), QString());
}

// Group rules, entry configuration and exits arrive encrypted, and one function opens all three.
// The checks read a few values from each to show that the decrypted JSON also fits the record
// types. The last part fixes how failures look: an empty result without ciphertext, an exception
// for decrypted text that cannot be accepted.
void TestEndpoints::encryptedRepliesDecryptWithTheRulesKey() {
    const ApiResult rulesReply = await(app::fetchGroupRules(QStringLiteral("DE")));
    QVERIFY(rulesReply.isSuccess());
    // Makes sure that the reply really is encrypted; otherwise the steps below would not exercise
    // the decryption.
    QVERIFY(rulesReply.data->at("data").contains("ciphertext"));
    const auto rules = app::groupRulesFromJson(*app::decryptCipherReply(*rulesReply.data));
    QCOMPARE(rules.version, std::optional<qint64>(3));
    QCOMPARE(rules.userRule->size(), 1);
    QCOMPARE(rules.userRule->first().description,
             std::optional<QString>(QStringLiteral("example.org")));

    const ApiResult configReply = await(app::fetchEntryConfig(QStringLiteral("DE")));
    const auto config = app::remoteCoreConfigFromJson(*app::decryptCipherReply(*configReply.data));
    QCOMPARE(config.proxies->size(), 1);
    QCOMPARE(config.proxies->first().isDefault, true);
    QCOMPARE(config.proxies->first().smux->concurrency, std::optional<qint64>(8));

    const ApiResult exits = await(app::fetchConsumerDropOffPoints());
    const ordered_json points = *app::decryptCipherReply(*exits.data);
    // The decrypted payload is the array of exits itself, with no envelope around it.
    QCOMPARE(points.size(), size_t(2));
    QCOMPARE(app::dropOffPointFromJson(points.at(0)).QNodeCode,
             std::optional<QString>(QStringLiteral("de-fra-1")));

    // A reply with no ciphertext is not an error: the function returns an empty optional, which
    // callers must test before they dereference it.
    QVERIFY(!app::decryptCipherReply(ordered_json::parse(R"({"code":"0","data":{}})")));

    // A payload nested deeper than any record is refused like one that is not JSON.
    const vendorsim::BackendAccount &account =
        server().accounts().at(QString::fromLatin1(vendorsim::BackendServer::demoEmail));
    ordered_json deep = ordered_json::object();
    // The brackets balance, so this is well-formed JSON 50000 levels deep, and the refusal
    // concerns depth and not syntax. Encrypting it for the signed-in demo account lets the
    // decryption succeed, so that the parsing step is what fails.
    deep["data"]["ciphertext"] =
        server()
            .encryptForAccount(account, QByteArray(50000, '[') + QByteArray(50000, ']'))
            .toStdString();
    QVERIFY_THROWS_EXCEPTION(nlohmann::json::parse_error, (void)app::decryptCipherReply(deep));

    // A number beyond the double range is a format error like any other text that is not JSON.
    ordered_json huge = ordered_json::object();
    // A double ends near 1.8e308, far below 1e1111. The JSON library reports such a number as
    // out_of_range by itself; parse_error is demanded here so that one handler covers every
    // payload that cannot be read.
    huge["data"]["ciphertext"] =
        server().encryptForAccount(account, "{\"latency\":1e1111}").toStdString();
    QVERIFY_THROWS_EXCEPTION(nlohmann::json::parse_error, (void)app::decryptCipherReply(huge));
}

// Checks the values that the key lists of the endpoint table cannot show: passwords leave the
// client encrypted, certain fields are fixed whatever the caller sets, and a log upload describes
// its file in headers.
void TestEndpoints::passwordsAndFixedFieldsAreSetByTheRequests() {
    // The stand-in takes a reset only with the code it mailed.
    const QString demoEmail = QString::fromLatin1(vendorsim::BackendServer::demoEmail);
    app::EmailRequest codeRequest;
    codeRequest.email = demoEmail;
    QVERIFY(await(app::sendPasswordResetCode(codeRequest)).isSuccess());
    // The reset below changes the password on the shared server. It is saved here and put back
    // afterwards, so that later sign-ins with the demo password still match.
    const QString demoPassword = server().accounts().at(demoEmail).password;
    // The code is read from the server's records in place of a mailbox. If none was issued, the
    // empty fallback makes the reset fail and the check reports it.
    QVERIFY(await(app::resetPassword(demoEmail, server().verificationCode(demoEmail).value_or(""),
                                     QStringLiteral("clear-1")))
                .isSuccess());
    server().accounts().at(demoEmail).password = demoPassword;
    const ordered_json reset = ordered_json::parse(server().journal().last().body.toStdString());
    // Comparing with a second encryption of the same text works because encryptText gives the same
    // output for the same input.
    QCOMPARE(QString::fromStdString(reset["password"].get<std::string>()),
             app::encryptText(QStringLiteral("clear-1")));

    // The stand-in refuses the made-up current password; the body is what counts here.
    (void)await(app::changePassword(QStringLiteral("old-1"), QStringLiteral("new-1")));
    const ordered_json change = ordered_json::parse(server().journal().last().body.toStdString());
    // Here the sent values are decrypted instead, which also shows that the old and new passwords
    // are not swapped between their keys.
    QCOMPARE(app::decryptStoredText(QString::fromStdString(change["newPwd"].get<std::string>())),
             QStringLiteral("new-1"));
    QCOMPARE(app::decryptStoredText(QString::fromStdString(change["oldPwd"].get<std::string>())),
             QStringLiteral("old-1"));

    // Three fields are filled with values that must not reach the server: deviceType "other"
    // becomes "windows", sourceType "other" becomes "windows_official", and clientVersion "9"
    // becomes null.
    app::ServiceTokenRequest request;
    request.deviceCode = QStringLiteral("d");
    request.deviceName = QStringLiteral("n");
    request.deviceOs = QStringLiteral("o");
    request.deviceType = QStringLiteral("other");
    request.flag = QStringLiteral("f");
    request.token = QStringLiteral("t");
    request.sourceType = QStringLiteral("other");
    request.clientVersion = QStringLiteral("9");
    (void)await(app::TokenServiceApi::instance().requestServiceToken(request));
    // The whole body is compared byte for byte, so key order, the absence of spaces and the
    // explicit null are all part of what is fixed here.
    QCOMPARE(
        server().journal().last().body,
        QByteArray(
            R"({"deviceCode":"d","deviceName":"n","deviceOs":"o","deviceType":"windows","flag":"f",)"
            R"("token":"t","sourceType":"windows_official","clientVersion":null})"));

    // The hex escape ends before "z", which is not a hex digit, so the content is seven bytes: P,
    // K, 3, 4, z, i, p. None of them is zero, so the literal is taken in full.
    const QByteArray zip = "PK\x03\x04zip";
    QVERIFY(await(app::uploadDiagnosisLog(QStringLiteral("diag.zip"), QStringLiteral("dev-1"), zip))
                .isSuccess());
    // The name, the device code and the checksum travel as headers beside the file part, and the
    // file name appears in both places.
    const vendorsim::JournalEntry &upload = server().journal().last();
    QCOMPARE(upload.header("vantoplus-log-name"), std::optional<QByteArray>("diag.zip"));
    QCOMPARE(upload.header("vantoplus-devicecode"), std::optional<QByteArray>("dev-1"));
    // The checksum covers the file's content alone, not the multipart body around it, and is sent
    // as lowercase hex.
    QCOMPARE(
        upload.header("vantoplus-log-md5"),
        std::optional<QByteArray>(QCryptographicHash::hash(zip, QCryptographicHash::Md5).toHex()));
    QCOMPARE(upload.parts.first().fileName, QStringLiteral("diag.zip"));
    QCOMPARE(upload.parts.first().content, zip);
}

// Each row stores only the position of its case, since an int fits a data column without a
// meta-type declaration for EndpointCase. The test rebuilds the list and looks the case up, so the
// list must come out in the same order each time.
void TestEndpoints::everyEndpointHasItsWireForm_data() {
    QTest::addColumn<int>("index");
    const QList<EndpointCase> cases = endpointCases();
    for (int i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name) << i;
}

// Sends one request and compares it with its case. A refusal by the server still passes, because
// the form of the request is what counts.
void TestEndpoints::everyEndpointHasItsWireForm() {
    QFETCH(int, index);
    // A named copy keeps the lambda and the request objects it captured alive until the awaited
    // task is done.
    const EndpointCase endpoint = endpointCases().at(index);

    // The stand-in answered: with success, or with its envelope for refused credentials.
    const ApiResult result = await(endpoint.call());
    // A missing status means that no answer came back at all; the message then tells why.
    QVERIFY2(result.status.has_value(), qPrintable(result.message));
    // Exactly one entry shows that the call neither repeats its request nor sends another one
    // beside it.
    QCOMPARE(server().journal().size(), 1);
    const vendorsim::JournalEntry &request = server().journal().first();
    QCOMPARE(request.method, endpoint.method);
    QCOMPARE(request.path, endpoint.path);
    QCOMPARE(request.query, endpoint.query);
    // An absent header and an empty one differ here: nullopt matches only a request that has no
    // x-token at all.
    QCOMPARE(request.header("x-token"),
             endpoint.token ? std::optional<QByteArray>(vendorsim::BackendServer::demoToken)
                            : std::nullopt);
    QCOMPARE(request.header("accept-language"), std::optional<QByteArray>("en_US"));
    if (endpoint.contentType.isEmpty()) {
        QVERIFY(request.body.isEmpty());
    } else {
        // Only the start is compared, because a multipart content type goes on with a boundary
        // parameter.
        QVERIFY2(
            request.header("content-type").value_or(QByteArray()).startsWith(endpoint.contentType),
            request.header("content-type").value_or(QByteArray()).constData());
    }
    QCOMPARE(keysOf(request.body), endpoint.bodyKeys);
    // Names are compared in the order sent and with repeats, so a lost or reordered image part
    // would fail here.
    QCOMPARE(request.partNames(), endpoint.partNames);
}

// The environment is prepared before the application object and the fixture exist, so that
// whatever they read while starting already sees it.
int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestEndpoints test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_endpoints.moc"
