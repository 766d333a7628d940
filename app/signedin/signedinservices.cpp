#include "app/signedin/signedinservices.h"

#include "app/api/backendapi.h"
#include "app/frame/appfiles.h"
#include "app/frame/appidentity.h"
#include "app/frame/applogger.h"
#include "app/frame/dialogservice.h"
#include "app/frame/userstore.h"
#include "app/signedin/pushchannelmanager.h"

namespace app::signedin {

namespace {

QString failureText(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The detached starts: nobody awaits them, so whatever fails ends here with a line in the log.
QCoro::Task<> checkForUpdatesDetached(std::function<QCoro::Task<>(bool)> check) {
    try {
        co_await check(true);
    } catch (...) {
        writeInfoLog(QStringLiteral("checkForUpdates failed: ") +
                     failureText(std::current_exception()));
    }
}

QCoro::Task<> connectPushChannelDetached() {
    try {
        co_await PushChannelManager::instance().connectPushChannel();
    } catch (...) {
        writeInfoLog(QStringLiteral("connectPushChannel failed: ") +
                     failureText(std::current_exception()));
    }
}

QCoro::Task<> refreshExitLocationsDetached(std::function<QCoro::Task<>()> refresh) {
    try {
        co_await refresh();
    } catch (...) {
        writeInfoLog(QStringLiteral("loadExitLocations failed: ") +
                     failureText(std::current_exception()));
    }
}

void showToast(const QString &message) {
    // The toast completes when it is gone; nobody waits for that.
    DialogHelper::showToast(message);
}

} // namespace

SignedInServiceHooks &signedInServiceHooks() {
    static SignedInServiceHooks hooks;
    return hooks;
}

QCoro::Task<> startSignedInServices(BasePageController *page) {
    Q_UNUSED(page);
    try {
        co_await loadClientInitData();
    } catch (...) {
        // The device identity could not be read: the session goes on without company settings.
        writeInfoLog(QStringLiteral("loadClientInitData failed: ") +
                     failureText(std::current_exception()));
        UserStore::instance().companyConfig() = std::nullopt;
    }
    const SignedInServiceHooks &hooks = signedInServiceHooks();
    if (hooks.checkForUpdates)
        checkForUpdatesDetached(hooks.checkForUpdates);
    connectPushChannelDetached();
    if (hooks.refreshExitLocations)
        refreshExitLocationsDetached(hooks.refreshExitLocations);
}

QCoro::Task<> loadClientInitData() {
    const QString deviceCode = co_await getDeviceCode();
    const QString deviceName = co_await cachedDeviceName();
    const QString osLabel = co_await deviceOsLabel();
    const QString version = co_await appVersion();
    const ApiResult result = co_await postClientInit(version, deviceCode, deviceName, osLabel);

    auto &companyConfig = UserStore::instance().companyConfig();
    if (result.isSuccess() && result.data && result.data->is_object()) {
        try {
            const CompanyConfigEnvelope envelope = companyConfigEnvelopeFromJson(*result.data);
            if (envelope.data)
                companyConfig = companyConfigRecordOf(*envelope.data);
            else
                companyConfig = std::nullopt;
            co_return;
        } catch (const std::exception &error) {
            // A reply the record cannot read counts as a failed load.
            writeInfoLog(QStringLiteral("client init data unreadable: ") +
                         QString::fromUtf8(error.what()));
        }
    }
    showToast(result.message);
    companyConfig = std::nullopt;
}

QCoro::Task<ApiResult> postClientInit(QString appVersion, QString deviceCode, QString deviceName,
                                      QString deviceOsLabel) {
    ClientInitRequest request;
    request.osType = QStringLiteral("windows");
    request.deviceCode = deviceCode;
    request.deviceName = deviceName;
    request.deviceOs = deviceOsLabel;
    request.deviceType = QStringLiteral("windows");
    request.terminalVersion = appVersion;
    co_return co_await UserInfoApi::instance().loadClientInitData(std::move(request));
}

} // namespace app::signedin
