#pragma once

#include "app/api/models/records.h"
#include "app/api/requestpipeline.h"
#include "app/frame/aeshelpers.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace app {

class AccountRecord;
class CompanyConfigRecord;

// The header x-token with the given token (the session token of the current account, "" without
// one).
[[nodiscard]] RequestOptions tokenOptions(std::optional<QString> token = std::nullopt);

// The isToB field of the current account; false without an account or without the field.
[[nodiscard]] bool isBusinessUser();

// The frame keeps the account in its JSON form; these read and write it as a record.
[[nodiscard]] AccountInfo accountInfoOf(const AccountRecord &record);
[[nodiscard]] AccountRecord accountRecordOf(const AccountInfo &info);
// The current account as a record; none while nobody is signed in.
[[nodiscard]] std::optional<AccountInfo> currentAccountInfo();

// The company settings in the frame's JSON form and back. The JSON form keeps a required field
// the reply lacked unset, so the settings are kept whole and reading that field stays an error.
[[nodiscard]] CompanyConfig companyConfigOf(const CompanyConfigRecord &record);
[[nodiscard]] CompanyConfigRecord companyConfigRecordOf(const CompanyConfig &config);
// The current company settings read through the record's conversions; none before the init data
// has loaded (and, with a log line, when the kept form does not read as the record).
[[nodiscard]] std::optional<CompanyConfig> currentCompanyConfig();

// The payload of an encrypted reply: the ciphertext of the CipherEnvelope's data, decrypted with
// the rules key and decoded as JSON; none when there is no cipher text or it decrypts to nothing.
// Throws when the body is not an envelope, the text does not decrypt or is not JSON.
[[nodiscard]] std::optional<nlohmann::ordered_json>
decryptCipherReply(const nlohmann::ordered_json &body);
// The same with a key taken before (rulesCipherKey), for a worker off the loop.
[[nodiscard]] std::optional<nlohmann::ordered_json>
decryptCipherReply(const nlohmann::ordered_json &body, const CipherKey &key);

// ---- Sign-in, sign-up and the account ----
QCoro::Task<ApiResult> requestBaseToken(PasswordSignInRequest request);
QCoro::Task<ApiResult> checkMfaState(QString token, QString flag, QString deviceCode);
QCoro::Task<ApiResult> validateTotpCode(QString mfaCode, QString secret);
QCoro::Task<ApiResult> bindTotpSecret(QString token, QString flag, QString mfaCode, QString secret);
// downloadSource becomes "windows_official".
QCoro::Task<ApiResult> checkSignUp(SignUpRequest request);
QCoro::Task<ApiResult> sendSignUpCode(EmailRequest request);
QCoro::Task<ApiResult> sendPasswordResetCode(EmailRequest request);
// The password goes encrypted with encryptText.
QCoro::Task<ApiResult> resetPassword(QString email, QString code, QString plainPassword);
QCoro::Task<ApiResult> signOutAccount(SignOutRequest request);
// Sent without x-token: the request carries its own token.
QCoro::Task<ApiResult> signOutDevices(DeviceOfflineRequest request);
QCoro::Task<ApiResult> fetchDeviceList();
// Both passwords go encrypted.
QCoro::Task<ApiResult> changePassword(QString oldPlainPassword, QString newPlainPassword);
QCoro::Task<ApiResult> setFirstPassword(QString plainPassword);
QCoro::Task<ApiResult> destroyAccountData();

// ---- Locations, rules and applications ----
QCoro::Task<ApiResult> fetchConsumerDropOffPoints();
QCoro::Task<ApiResult> fetchBusinessDropOffPoints(QString queryPlatform);
QCoro::Task<ApiResult> fetchFreeLines();
// Signed out or offline: the free lines without a token; else the business or consumer list.
QCoro::Task<ApiResult> fetchExitLocations();
QCoro::Task<ApiResult> fetchPickUpPoints(QString queryPlatform);
// The business path for a business account, else the consumer path.
QCoro::Task<ApiResult> fetchEntryConfig(QString countryCode);
QCoro::Task<ApiResult> fetchGroupRules(QString countryCode);
QCoro::Task<ApiResult> fetchCustomRules();
QCoro::Task<ApiResult> editCustomRules(CustomRuleEditRequest request);
QCoro::Task<ApiResult> reportAcceleration(nlohmann::ordered_json report);
QCoro::Task<ApiResult> checkRegionalRestriction();

// ---- Support and diagnosis ----
QCoro::Task<ApiResult> addProblemReport(ProblemReport report);
// `transfer`, when given, bounds the whole upload and can end it.
QCoro::Task<ApiResult> uploadDiagnosisLog(QString zipFileName, QString deviceCode, QByteArray zip,
                                          std::shared_ptr<TransferControl> transfer = {});
QCoro::Task<ApiResult> fetchServerIpInfo();
QCoro::Task<ApiResult> uploadAnalyticsEvents(QString reportHost, QString token,
                                             nlohmann::ordered_json events);
QCoro::Task<ApiResult> probeUpstreams(QString entryHost, UpstreamProbeRequest request);

// The request holders the features call through; each a process-wide stateless object.
class TokenServiceApi {
public:
    static TokenServiceApi &instance();
    // deviceType "windows", sourceType "windows_official", clientVersion absent.
    QCoro::Task<ApiResult> requestServiceToken(ServiceTokenRequest request) const;
};

class UserInfoApi {
public:
    static UserInfoApi &instance();
    // With the current token, or with `token` (a new session that is not stored yet).
    QCoro::Task<ApiResult> fetchUserInfo(std::optional<QString> token = std::nullopt) const;
    QCoro::Task<ApiResult> loadClientInitData(ClientInitRequest request) const;
};

class AcceleratedAppsApi {
public:
    static AcceleratedAppsApi &instance();
    QCoro::Task<ApiResult> fetchAcceleratedApps() const;
    QCoro::Task<ApiResult> adjustAcceleratedApp(QString id, bool accelerated) const;
};

class ExceptionCheckPointApi {
public:
    static ExceptionCheckPointApi &instance();
    QCoro::Task<ApiResult> postCheckPoint(ExceptionReport report) const;
};

// The ticket requests, under one base path built once.
class WorkTicketApi {
public:
    static constexpr int uploadTimeoutMs = 600000;

    WorkTicketApi();
    static WorkTicketApi &instance();

    [[nodiscard]] const QString &basePath() const { return m_basePath; }

    QCoro::Task<ApiResult> listTickets() const;
    QCoro::Task<ApiResult> ticketReplies(qint64 orderId) const;
    QCoro::Task<ApiResult> createTicket(QString content, QString email, MultipartFile logZip,
                                        QList<MultipartFile> images) const;
    QCoro::Task<ApiResult> replyToTicket(QString content, qint64 orderId,
                                         QList<MultipartFile> images) const;
    QCoro::Task<ApiResult> closeTicket(qint64 orderId, QString userEmail) const;
    QCoro::Task<ApiResult> unreadState() const;

private:
    QString m_basePath;
};

[[nodiscard]] inline WorkTicketApi &workTicketApi() {
    return WorkTicketApi::instance();
}

} // namespace app
