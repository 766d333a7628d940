/*
 * Builds the URLs the application sends its requests to. Most getters hand a fixed path to
 * backendUrl(), which puts the configured base URL and the API prefix before it; ipInfoUrl() uses
 * the base URL without the prefix. The analytics and probe URLs do not depend on the base URL:
 * hostUrl() assembles them from a host the caller gives, with https and an explicit port. No URL
 * is kept between calls.
 */
#include "app/api/endpoints.h"

#include "app/frame/appcontext.h"
#include "app/frame/appsettings.h"

namespace app {

namespace {

// The host has to come bare, without scheme or port, as it is set as a part of its own. The path
// needs its leading slash: QUrl treats a URL with a host and a path lacking one as invalid.
QUrl hostUrl(const QString &host, int port, const QString &path) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(path);
    return url;
}

// The entry router's probe port; the setting upstreamProbePort, 65432 by default.
int configuredProbePort() {
    const auto &values = AppSettings::instance().file().values();
    const auto it = values.find("upstreamProbePort");
    // The type is checked first because get<int>() throws on a string; a port written in quotes is
    // therefore passed over and the default used.
    if (it != values.end() && it->is_number_integer()) {
        const int port = it->get<int>();
        // Port 0 and anything from 65536 up fall through to the default.
        if (port > 0 && port < 65536)
            return port;
    }
    return 65432;
}

} // namespace

QString apiBaseUrl() {
    return AppContext::instance().config().apiBaseUrl;
}

// The three pieces are joined as text and then parsed, so `path` must begin with a slash and the
// base URL should not end with one. "/device/list" becomes the base followed by
// "/vantoClient/api/device/list"; a "?" in `path` would start the query.
QUrl backendUrl(const QString &path) {
    return QUrl(apiBaseUrl() + QStringLiteral("/vantoClient/api") + path);
}

QUrl baseTokenUrl() {
    return backendUrl(QStringLiteral("/base/v4/base-token"));
}
QUrl serviceTokenUrl() {
    return backendUrl(QStringLiteral("/base/v3/service-token"));
}
QUrl mfaCheckUrl() {
    return backendUrl(QStringLiteral("/base/mfa/check"));
}
QUrl totpValidateUrl() {
    return backendUrl(QStringLiteral("/base/v1/totp/valid"));
}
QUrl totpBindUrl() {
    return backendUrl(QStringLiteral("/base/v1/totp/bind"));
}
QUrl registerCheckUrl() {
    return backendUrl(QStringLiteral("/base/register/check"));
}
QUrl registerSendCodeUrl() {
    return backendUrl(QStringLiteral("/base/register/email/sendCode"));
}
QUrl forgetPasswordSendUrl() {
    return backendUrl(QStringLiteral("/base/clientUser/forgetPwd/send"));
}
QUrl forgetPasswordCheckUrl() {
    return backendUrl(QStringLiteral("/base/clientUser/forgetPwd/check"));
}
QUrl logoutUrl() {
    return backendUrl(QStringLiteral("/base/logout"));
}
QUrl deviceOfflineUrl() {
    return backendUrl(QStringLiteral("/base/clientUser/V2Offline"));
}
QUrl userInfoUrl() {
    return backendUrl(QStringLiteral("/c-end") + QStringLiteral("/user-info"));
}
QUrl deviceListUrl() {
    return backendUrl(QStringLiteral("/device/list"));
}
QUrl modifyPasswordUrl() {
    return backendUrl(QStringLiteral("/clientUser/modifyPwd"));
}
QUrl initPasswordUrl() {
    return backendUrl(QStringLiteral("/clientUser/initPwd"));
}
QUrl destroyDataUrl() {
    return backendUrl(QStringLiteral("/clientUser/destroyData"));
}
QUrl clientInitDataUrl() {
    return backendUrl(QStringLiteral("/clientUser/initDataV2"));
}
QUrl consumerDropOffPointsUrl() {
    return backendUrl(QStringLiteral("/c-end") + QStringLiteral("/drop-off-points/get"));
}
// The consumer and business getters lead to separate paths, so the caller has to pick the one that
// fits. Versions belong to the single path too: this one has V3 while pickUpPointsUrl() has V2,
// and changing one leaves the others alone.
QUrl businessDropOffPointsUrl() {
    return backendUrl(QStringLiteral("/dropOffPointV3/get"));
}
QUrl freeLinesUrl() {
    return backendUrl(QStringLiteral("/c-end") + QStringLiteral("/store/free-lines"));
}
QUrl pickUpPointsUrl() {
    return backendUrl(QStringLiteral("/pickUpPointV2/getInfo"));
}
QUrl consumerEntryConfigUrl() {
    return backendUrl(QStringLiteral("/c-end") + QStringLiteral("/pick-up-points/config"));
}
QUrl businessEntryConfigUrl() {
    return backendUrl(QStringLiteral("/pickUpPointV3/config"));
}
QUrl groupRulesUrl() {
    return backendUrl(QStringLiteral("/groupRule/getV3"));
}
QUrl acceleratedAppsUrl() {
    return backendUrl(QStringLiteral("/clientUser/accelerateApps/get"));
}
QUrl adjustAcceleratedAppsUrl() {
    return backendUrl(QStringLiteral("/clientUser/accelerateApps/adjust"));
}
QUrl customRulesUrl() {
    return backendUrl(QStringLiteral("/v1/clientUser/rules/get"));
}
QUrl editCustomRulesUrl() {
    return backendUrl(QStringLiteral("/v1/clientUser/rules/edit"));
}
QUrl accelerationReportUrl() {
    return backendUrl(QStringLiteral("/clientUser/accelerate/enable"));
}
QUrl regionalRestrictionUrl() {
    return backendUrl(QStringLiteral("/clientUser/regionalRestrict/check"));
}
QUrl problemReportUrl() {
    return backendUrl(QStringLiteral("/report/problem/add"));
}
QUrl diagnosisLogUploadUrl() {
    return backendUrl(QStringLiteral("/report/diagLog/upload"));
}
QUrl exceptionCheckPointUrl() {
    return backendUrl(QStringLiteral("/client/exception/checkPoint"));
}

// Joined here directly because backendUrl() would insert the API prefix.
QUrl ipInfoUrl() {
    return QUrl(apiBaseUrl() + QStringLiteral("/getIpInfo"));
}
QUrl analyticsUploadUrl(const QString &reportHost) {
    return hostUrl(reportHost, 7949, QStringLiteral("/vantox/upload"));
}
// Unlike the fixed analytics port, this one is looked up on each call: a setting of 8443 is used
// as it is, while 70000 gives 65432.
QUrl upstreamProbeUrl(const QString &entryHost) {
    return hostUrl(entryHost, configuredProbePort(), QStringLiteral("/upstreams"));
}

} // namespace app
