#pragma once

#include <QString>
#include <QUrl>

namespace app {

// Every path of the backend API: apiBaseUrl, then "/vantoClient/api", then the path. The getters
// read the base URL when they are called, so a changed setting reaches the next request.
[[nodiscard]] QString apiBaseUrl();
[[nodiscard]] QUrl backendUrl(const QString &path);

[[nodiscard]] QUrl baseTokenUrl();
[[nodiscard]] QUrl serviceTokenUrl();
[[nodiscard]] QUrl mfaCheckUrl();
[[nodiscard]] QUrl totpValidateUrl();
[[nodiscard]] QUrl totpBindUrl();
[[nodiscard]] QUrl registerCheckUrl();
[[nodiscard]] QUrl registerSendCodeUrl();
[[nodiscard]] QUrl forgetPasswordSendUrl();
[[nodiscard]] QUrl forgetPasswordCheckUrl();
[[nodiscard]] QUrl logoutUrl();
[[nodiscard]] QUrl deviceOfflineUrl();
[[nodiscard]] QUrl userInfoUrl();
[[nodiscard]] QUrl deviceListUrl();
[[nodiscard]] QUrl modifyPasswordUrl();
[[nodiscard]] QUrl initPasswordUrl();
[[nodiscard]] QUrl destroyDataUrl();
[[nodiscard]] QUrl clientInitDataUrl();
[[nodiscard]] QUrl consumerDropOffPointsUrl();
[[nodiscard]] QUrl businessDropOffPointsUrl();
[[nodiscard]] QUrl freeLinesUrl();
[[nodiscard]] QUrl pickUpPointsUrl();
[[nodiscard]] QUrl consumerEntryConfigUrl();
[[nodiscard]] QUrl businessEntryConfigUrl();
[[nodiscard]] QUrl groupRulesUrl();
[[nodiscard]] QUrl acceleratedAppsUrl();
[[nodiscard]] QUrl adjustAcceleratedAppsUrl();
[[nodiscard]] QUrl customRulesUrl();
[[nodiscard]] QUrl editCustomRulesUrl();
[[nodiscard]] QUrl accelerationReportUrl();
[[nodiscard]] QUrl regionalRestrictionUrl();
[[nodiscard]] QUrl problemReportUrl();
[[nodiscard]] QUrl diagnosisLogUploadUrl();
[[nodiscard]] QUrl exceptionCheckPointUrl();

// Directly under the base URL, without the API prefix.
[[nodiscard]] QUrl ipInfoUrl();
// The analytics report host of the account, port 7949.
[[nodiscard]] QUrl analyticsUploadUrl(const QString &reportHost);
// The upstream probe of an entry point, port 65432.
[[nodiscard]] QUrl upstreamProbeUrl(const QString &entryHost);

} // namespace app
