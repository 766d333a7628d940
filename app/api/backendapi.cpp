/*
 * Turns each backend call into a URL, a body and headers for getRequest or postRequest, and
 * converts between the frame's JSON records and typed ones. Most calls go through getWithToken or
 * postWithToken, which read the current session token when they run, or through postPlain, which
 * adds no token; the uploads of logs and analytics build their own headers. The choice between
 * business and consumer endpoints rests on the account held in UserStore at the time of the call.
 * Replies come back as ApiResult unchanged, and encrypted bodies are opened separately by
 * decryptCipherReply.
 */
#include "app/api/backendapi.h"

#include <QCryptographicHash>
#include <QHash>

#include "app/api/endpoints.h"
#include "app/frame/accountrecord.h"
#include "app/frame/aeshelpers.h"
#include "app/frame/applogger.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"

namespace app {

namespace {

using nlohmann::ordered_json;

// Serialises the record at once, so the body is finished text. Other requests here hand over an
// ordered_json object instead.
template <typename Record> RequestBody jsonTextOf(const Record &record) {
    return JsonText{QByteArray::fromStdString(toJson(record).dump())};
}

// The token is read when this coroutine runs, so an account change after that does not alter a
// request already under way.
QCoro::Task<ApiResult> getWithToken(QUrl url, std::optional<QueryParameters> query = std::nullopt) {
    const RequestOptions options = tokenOptions();
    co_return co_await getRequest(std::move(url), options, std::move(query));
}

// Mind the order of the last two arguments: here the query comes before the timeout, while
// postRequest takes the timeout first.
QCoro::Task<ApiResult> postWithToken(QUrl url, RequestBody body,
                                     std::optional<QueryParameters> query = std::nullopt,
                                     std::optional<int> timeoutMs = std::nullopt) {
    const RequestOptions options = tokenOptions();
    co_return co_await postRequest(std::move(url), std::move(body), options, timeoutMs,
                                   std::move(query));
}

// For requests made before a session exists, or whose body carries all they need.
QCoro::Task<ApiResult> postPlain(QUrl url, RequestBody body) {
    co_return co_await postRequest(std::move(url), std::move(body));
}

QueryParameters platformQuery(const QString &queryPlatform) {
    QueryParameters query;
    query.append({QStringLiteral("platform"), queryPlatform});
    return query;
}

QueryParameters countryQuery(const QString &countryCode) {
    QueryParameters query;
    query.append({QStringLiteral("country"), countryCode});
    return query;
}

} // namespace

RequestOptions tokenOptions(std::optional<QString> token) {
    HeaderMap headers;
    // An explicit token wins even when it is empty: passing "" sends "", not the current token.
    // Only nullopt falls back to the current account.
    headers.insert(QStringLiteral("x-token"), token.value_or(currentToken()));
    return RequestOptions{headers};
}

AccountInfo accountInfoOf(const AccountRecord &record) {
    return accountInfoFromJson(record.json());
}

AccountRecord accountRecordOf(const AccountInfo &info) {
    return AccountRecord(toJson(info));
}

// Converts the stored JSON anew on each call and returns a separate copy, so changing the result
// does not touch the store. Unlike currentCompanyConfig it catches no conversion error.
std::optional<AccountInfo> currentAccountInfo() {
    const auto &account = UserStore::instance().currentAccount().value();
    if (!account)
        return std::nullopt;
    return accountInfoOf(*account);
}

CompanyConfig companyConfigOf(const CompanyConfigRecord &record) {
    return companyConfigFromJson(record.json());
}

CompanyConfigRecord companyConfigRecordOf(const CompanyConfig &config) {
    return CompanyConfigRecord(toJson(config, UnsetRequired::writeNull));
}

std::optional<CompanyConfig> currentCompanyConfig() {
    const auto &company = UserStore::instance().companyConfig().value();
    if (!company)
        return std::nullopt;
    try {
        return companyConfigOf(*company);
    } catch (const RecordReadError &error) {
        // Callers cannot tell unreadable settings from settings not loaded yet, as both give none;
        // the log line is the only difference. Exceptions of other types pass through.
        writeInfoLog(QStringLiteral("company settings unreadable: ") +
                     QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

bool isBusinessUser() {
    const auto account = currentAccountInfo();
    // An account must exist whenever this is true, which fetchExitLocations relies on.
    return account && account->isToB.value_or(false);
}

std::optional<ordered_json> decryptCipherReply(const ordered_json &body) {
    // Fetches the key on each call; code off the loop uses the overload below with a key fetched
    // beforehand.
    return decryptCipherReply(body, rulesCipherKey());
}

std::optional<ordered_json> decryptCipherReply(const ordered_json &body, const CipherKey &key) {
    const CipherEnvelope envelope = cipherEnvelopeFromJson(body);
    // A missing data object and a data object without ciphertext both end as an empty string, and
    // so as "no payload" rather than an error.
    const QString cipherText =
        envelope.data ? envelope.data->ciphertext.value_or(QString()) : QString();
    if (cipherText.isEmpty())
        return std::nullopt;
    const QByteArray plain = decryptTextToUtf8(cipherText, key);
    if (plain.isEmpty())
        return std::nullopt;
    // A view into plain, not a copy, so plain must stay alive and unchanged until parsing is done.
    const std::string_view text(plain.constData(), std::size_t(plain.size()));
    // Refused like any text that is not JSON: a deeper payload would exhaust the stack of every
    // copy made of it.
    if (jsonNestsDeeperThan(text))
        throw ordered_json::parse_error::create(
            101, text.size(), "the decrypted payload nests deeper than the records may", nullptr);
    // For example 1e999 makes the parser throw out_of_range. Rethrown as parse_error, it lets
    // callers handle every malformed payload with one exception type.
    try {
        return ordered_json::parse(text);
    } catch (const ordered_json::out_of_range &error) {
        // A number beyond the double range is a text that is not JSON for the records too.
        throw ordered_json::parse_error::create(101, text.size(), error.what(), nullptr);
    }
}

// Sends the record as the caller filled it; unlike resetPassword, this function transforms no
// field.
QCoro::Task<ApiResult> requestBaseToken(PasswordSignInRequest request) {
    co_return co_await postPlain(baseTokenUrl(), jsonTextOf(request));
}

// The token travels in the body, not as x-token: the two-factor check comes before the base token
// is exchanged for a session token.
QCoro::Task<ApiResult> checkMfaState(QString token, QString flag, QString deviceCode) {
    ordered_json body = ordered_json::object();
    body["token"] = token.toStdString();
    body["flag"] = flag.toStdString();
    body["device_code"] = deviceCode.toStdString();
    co_return co_await postPlain(mfaCheckUrl(), body);
}

// Sends just the code and the secret, with nothing that names an account. bindTotpSecret sends the
// same pair together with the token and flag.
QCoro::Task<ApiResult> validateTotpCode(QString mfaCode, QString secret) {
    ordered_json body = ordered_json::object();
    body["mfa_code"] = mfaCode.toStdString();
    body["secret"] = secret.toStdString();
    co_return co_await postPlain(totpValidateUrl(), body);
}

QCoro::Task<ApiResult> bindTotpSecret(QString token, QString flag, QString mfaCode,
                                      QString secret) {
    ordered_json body = ordered_json::object();
    body["token"] = token.toStdString();
    body["flag"] = flag.toStdString();
    body["mfa_code"] = mfaCode.toStdString();
    body["secret"] = secret.toStdString();
    co_return co_await postPlain(totpBindUrl(), body);
}

QCoro::Task<ApiResult> checkSignUp(SignUpRequest request) {
    // Overwrites whatever the caller set, in this function's own copy of the request.
    request.downloadSource = QStringLiteral("windows_official");
    co_return co_await postPlain(registerCheckUrl(), jsonTextOf(request));
}

QCoro::Task<ApiResult> sendSignUpCode(EmailRequest request) {
    co_return co_await postPlain(registerSendCodeUrl(), jsonTextOf(request));
}

QCoro::Task<ApiResult> sendPasswordResetCode(EmailRequest request) {
    co_return co_await postPlain(forgetPasswordSendUrl(), jsonTextOf(request));
}

QCoro::Task<ApiResult> resetPassword(QString email, QString code, QString plainPassword) {
    ResetPasswordRequest request;
    request.code = code;
    request.email = email;
    // The parameter must be the plain password; one already encrypted would be encrypted a second
    // time.
    request.password = encryptText(plainPassword);
    co_return co_await postPlain(forgetPasswordCheckUrl(), jsonTextOf(request));
}

// Without x-token, so the request does not depend on the current account still being stored when
// it is sent.
QCoro::Task<ApiResult> signOutAccount(SignOutRequest request) {
    co_return co_await postPlain(logoutUrl(), jsonTextOf(request));
}

QCoro::Task<ApiResult> signOutDevices(DeviceOfflineRequest request) {
    co_return co_await postPlain(deviceOfflineUrl(), jsonTextOf(request));
}

QCoro::Task<ApiResult> fetchDeviceList() {
    co_return co_await getWithToken(deviceListUrl());
}

QCoro::Task<ApiResult> changePassword(QString oldPlainPassword, QString newPlainPassword) {
    ChangePasswordRequest request;
    request.newPwd = encryptText(newPlainPassword);
    request.oldPwd = encryptText(oldPlainPassword);
    co_return co_await postWithToken(modifyPasswordUrl(), jsonTextOf(request));
}

QCoro::Task<ApiResult> setFirstPassword(QString plainPassword) {
    SetPasswordRequest request;
    request.password = encryptText(plainPassword);
    co_return co_await postWithToken(initPasswordUrl(), jsonTextOf(request));
}

QCoro::Task<ApiResult> destroyAccountData() {
    // The body is a default-constructed RequestBody; the request's own data is the token header
    // alone.
    co_return co_await postWithToken(destroyDataUrl(), RequestBody());
}

QCoro::Task<ApiResult> fetchConsumerDropOffPoints() {
    co_return co_await getWithToken(consumerDropOffPointsUrl());
}

QCoro::Task<ApiResult> fetchBusinessDropOffPoints(QString queryPlatform) {
    co_return co_await getWithToken(businessDropOffPointsUrl(), platformQuery(queryPlatform));
}

QCoro::Task<ApiResult> fetchFreeLines() {
    co_return co_await getRequest(freeLinesUrl());
}

QCoro::Task<ApiResult> fetchExitLocations() {
    SessionState &session = SessionState::instance();
    // The sign state is tested before the account, so an offline session gets the free lines even
    // if a business account is still stored.
    const bool signedOut = session.signState().value() == SignState::signOut() ||
                           session.signState().value() == SignState::offLine();
    if (signedOut)
        co_return co_await fetchFreeLines();
    if (isBusinessUser()) {
        // Dereferencing is valid because isBusinessUser has just found an account and nothing
        // suspends in between. An account without queryPlatform sends an empty platform value.
        const QString platform = currentAccountInfo()->queryPlatform.value_or(QString());
        co_return co_await fetchBusinessDropOffPoints(platform);
    }
    co_return co_await fetchConsumerDropOffPoints();
}

QCoro::Task<ApiResult> fetchPickUpPoints(QString queryPlatform) {
    co_return co_await getWithToken(pickUpPointsUrl(), platformQuery(queryPlatform));
}

QCoro::Task<ApiResult> fetchEntryConfig(QString countryCode) {
    QueryParameters query = countryQuery(countryCode);
    query.append({QStringLiteral("deviceType"), QStringLiteral("windows")});
    // Only the account type picks the path; the sign state is not consulted as it is in
    // fetchExitLocations. For "US" both paths get country=US followed by deviceType=windows.
    const QUrl url = isBusinessUser() ? businessEntryConfigUrl() : consumerEntryConfigUrl();
    co_return co_await getWithToken(url, query);
}

QCoro::Task<ApiResult> fetchGroupRules(QString countryCode) {
    co_return co_await getWithToken(groupRulesUrl(), countryQuery(countryCode));
}

QCoro::Task<ApiResult> fetchCustomRules() {
    co_return co_await getWithToken(customRulesUrl());
}

QCoro::Task<ApiResult> editCustomRules(CustomRuleEditRequest request) {
    co_return co_await postWithToken(editCustomRulesUrl(), jsonTextOf(request));
}

QCoro::Task<ApiResult> reportAcceleration(ordered_json report) {
    // Dumped here because the report arrives as JSON already and not as a record that jsonTextOf
    // could convert.
    const RequestBody body = JsonText{QByteArray::fromStdString(report.dump())};
    co_return co_await postWithToken(accelerationReportUrl(), body);
}

QCoro::Task<ApiResult> checkRegionalRestriction() {
    co_return co_await getWithToken(regionalRestrictionUrl());
}

QCoro::Task<ApiResult> addProblemReport(ProblemReport report) {
    co_return co_await postWithToken(problemReportUrl(), jsonTextOf(report));
}

QCoro::Task<ApiResult> uploadDiagnosisLog(QString zipFileName, QString deviceCode, QByteArray zip,
                                          std::shared_ptr<TransferControl> transfer) {
    RequestOptions options = tokenOptions();
    // Dereferencing headers relies on tokenOptions having filled it in; an empty optional here
    // would be undefined behaviour.
    options.headers->insert(QStringLiteral("vantoplus-log-name"), zipFileName);
    options.headers->insert(QStringLiteral("vantoplus-devicecode"), deviceCode);
    // The digest covers exactly the bytes put into the form below, so any change to the zip must
    // come before this line. The 16 bytes of MD5 become 32 hexadecimal digits.
    options.headers->insert(
        QStringLiteral("vantoplus-log-md5"),
        QString::fromLatin1(QCryptographicHash::hash(zip, QCryptographicHash::Md5).toHex()));
    MultipartForm form;
    form.files.append(MultipartFile{QStringLiteral("file"), zipFileName, zip, "application/zip"});
    // A null pointer when the caller gave no control; this function sets no timeout of its own
    // either.
    form.transfer = std::move(transfer);
    co_return co_await postRequest(diagnosisLogUploadUrl(), form, options);
}

QCoro::Task<ApiResult> fetchServerIpInfo() {
    co_return co_await getWithToken(ipInfoUrl());
}

// Host and token come from the caller instead of the current session, and the token goes under its
// own header name, so tokenOptions is not used.
QCoro::Task<ApiResult> uploadAnalyticsEvents(QString reportHost, QString token,
                                             ordered_json events) {
    ordered_json body = ordered_json::object();
    // The events are moved, not copied, into an envelope with the single key "data".
    body["data"] = std::move(events);
    HeaderMap headers;
    headers.insert(QStringLiteral("X-Vanto-Token"), token);
    const RequestOptions options{headers};
    co_return co_await postRequest(analyticsUploadUrl(reportHost), body, options);
}

// The entry host is chosen by the caller, and the session token is not sent to it.
QCoro::Task<ApiResult> probeUpstreams(QString entryHost, UpstreamProbeRequest request) {
    co_return co_await postPlain(upstreamProbeUrl(entryHost), jsonTextOf(request));
}

TokenServiceApi &TokenServiceApi::instance() {
    static TokenServiceApi api;
    return api;
}

// Plain because the session token is what this request asks for. Values the caller set for these
// three fields are replaced or dropped in the local copy and do not go out.
QCoro::Task<ApiResult> TokenServiceApi::requestServiceToken(ServiceTokenRequest request) const {
    request.deviceType = QStringLiteral("windows");
    request.sourceType = QStringLiteral("windows_official");
    request.clientVersion.reset();
    co_return co_await postPlain(serviceTokenUrl(), jsonTextOf(request));
}

UserInfoApi &UserInfoApi::instance() {
    static UserInfoApi api;
    return api;
}

QCoro::Task<ApiResult> UserInfoApi::fetchUserInfo(std::optional<QString> token) const {
    QueryParameters query;
    // The parameter is appended with no value at all, which is distinct from an empty string in
    // the query list.
    query.append({QStringLiteral("clientVersion"), std::nullopt});
    // During a sign-in the new session is not stored yet, so its token has to be passed in; the
    // current one would be missing or belong to another session.
    const RequestOptions options = tokenOptions(token);
    co_return co_await getRequest(userInfoUrl(), options, query);
}

QCoro::Task<ApiResult> UserInfoApi::loadClientInitData(ClientInitRequest request) const {
    co_return co_await postWithToken(clientInitDataUrl(), jsonTextOf(request));
}

AcceleratedAppsApi &AcceleratedAppsApi::instance() {
    static AcceleratedAppsApi api;
    return api;
}

QCoro::Task<ApiResult> AcceleratedAppsApi::fetchAcceleratedApps() const {
    co_return co_await getWithToken(acceleratedAppsUrl());
}

QCoro::Task<ApiResult> AcceleratedAppsApi::adjustAcceleratedApp(QString id,
                                                                bool accelerated) const {
    AppAccelerationChange change;
    change.accelerated = accelerated;
    change.id = id;
    AppAccelerationAdjustRequest request;
    // The optional list must be given a value before append, since -> on an empty optional is
    // undefined behaviour. The request then carries exactly one change.
    request.privateConfig = QList<AppAccelerationChange>();
    request.privateConfig->append(change);
    co_return co_await postWithToken(adjustAcceleratedAppsUrl(), jsonTextOf(request));
}

ExceptionCheckPointApi &ExceptionCheckPointApi::instance() {
    static ExceptionCheckPointApi api;
    return api;
}

QCoro::Task<ApiResult> ExceptionCheckPointApi::postCheckPoint(ExceptionReport report) const {
    // Passes the JSON object itself as the body, where most record requests send the text made by
    // jsonTextOf.
    co_return co_await postWithToken(exceptionCheckPointUrl(), toJson(report));
}

// The base address is read once, at construction, so an existing object does not follow a later
// change of apiBaseUrl().
WorkTicketApi::WorkTicketApi()
    : m_basePath(apiBaseUrl() + QStringLiteral("/vantoClient/api/workTicket")) {}

WorkTicketApi &WorkTicketApi::instance() {
    static WorkTicketApi api;
    return api;
}

QCoro::Task<ApiResult> WorkTicketApi::listTickets() const {
    co_return co_await getWithToken(QUrl(m_basePath + QStringLiteral("/list/query")));
}

QCoro::Task<ApiResult> WorkTicketApi::ticketReplies(qint64 orderId) const {
    QueryParameters query;
    query.append({QStringLiteral("orderId"), QString::number(orderId)});
    co_return co_await getWithToken(QUrl(m_basePath + QStringLiteral("/desc/query")), query);
}

// The texts travel in the URL query and only the files in the multipart body. The log archive
// comes first; with no images it is the only part.
QCoro::Task<ApiResult> WorkTicketApi::createTicket(QString content, QString email,
                                                   MultipartFile logZip,
                                                   QList<MultipartFile> images) const {
    QueryParameters query;
    query.append({QStringLiteral("content"), content});
    query.append({QStringLiteral("email"), email});
    MultipartForm form;
    // The field name is set here, replacing the caller's, because it tells the log archive and the
    // images apart within the form.
    logZip.field = QStringLiteral("vantoZip");
    form.files.append(logZip);
    // Each image is copied so that its field can be renamed without altering the list.
    for (MultipartFile image : images) {
        image.field = QStringLiteral("vantoImage");
        form.files.append(image);
    }
    // Uploads get uploadTimeoutMs, 600000 ms or 10 minutes; the other ticket requests pass no
    // timeout.
    co_return co_await postWithToken(QUrl(m_basePath + QStringLiteral("/create")), form, query,
                                     uploadTimeoutMs);
}

// Like createTicket but without a log archive. With no images the form has no files and is still
// posted, as the text is in the query.
QCoro::Task<ApiResult> WorkTicketApi::replyToTicket(QString content, qint64 orderId,
                                                    QList<MultipartFile> images) const {
    QueryParameters query;
    query.append({QStringLiteral("content"), content});
    query.append({QStringLiteral("orderId"), QString::number(orderId)});
    MultipartForm form;
    for (MultipartFile image : images) {
        image.field = QStringLiteral("vantoImage");
        form.files.append(image);
    }
    co_return co_await postWithToken(QUrl(m_basePath + QStringLiteral("/reply")), form, query,
                                     uploadTimeoutMs);
}

// The order number is a JSON number here, so 42 gives "orderId":42, while ticketReplies and
// replyToTicket send it as query text.
QCoro::Task<ApiResult> WorkTicketApi::closeTicket(qint64 orderId, QString userEmail) const {
    ordered_json body = ordered_json::object();
    body["orderId"] = orderId;
    body["userEmail"] = userEmail.toStdString();
    const RequestBody text = JsonText{QByteArray::fromStdString(body.dump())};
    co_return co_await postWithToken(QUrl(m_basePath + QStringLiteral("/close")), text);
}

// Names no ticket, so the request is tied to the session token alone.
QCoro::Task<ApiResult> WorkTicketApi::unreadState() const {
    co_return co_await getWithToken(QUrl(m_basePath + QStringLiteral("/unread/query")));
}

} // namespace app
