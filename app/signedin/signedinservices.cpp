/*
 * Starts what a session needs after sign-in. The client's identity is read and posted, the reply
 * becomes the user store's company settings, and then the update check, push channel and
 * exit-location refresh are started without being awaited. Each wait can outlast the sign-in or be
 * overtaken by a newer start, so a StillWanted check follows it before shared state is touched. A
 * failed load does not stop the later services, and the detached ones log their own failures.
 */
#include "app/signedin/signedinservices.h"

#include "app/api/backendapi.h"
#include "app/frame/appfiles.h"
#include "app/frame/appidentity.h"
#include "app/frame/applogger.h"
#include "app/frame/dialogservice.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "app/signedin/pushchannelmanager.h"
#include "app/signedin/signingeneration.h"

namespace app::signedin {

namespace {

// Whether the work of a start is still wanted after a wait: its sign-in holds and no later start
// has begun, so that nothing an ended or overtaken start fetched reaches the user store.
using StillWanted = std::function<bool()>;

// The newest start; an earlier one that is still waiting drops what it fetched.
quint64 latestStart = 0;

struct ClientIdentity {
    QString deviceCode;
    QString deviceName;
    QString osLabel;
    QString version;
};

// The values are read one after another, and an exception from any of them abandons the whole
// identity, so no request goes out with part of it.
QCoro::Task<ClientIdentity> clientIdentity() {
    ClientIdentity identity;
    identity.deviceCode = co_await getDeviceCode();
    identity.deviceName = co_await cachedDeviceName();
    identity.osLabel = co_await deviceOsLabel();
    identity.version = co_await appVersion();
    co_return identity;
}

void logDropped(const char *what) {
    writeInfoLog(QLatin1String(what) +
                 QStringLiteral(" dropped: the sign-in it began for has ended or started again"));
}

// Checked twice: before the request, so an unwanted start posts nothing, and after it, so a late
// reply neither changes the settings nor shows a toast.
QCoro::Task<> loadClientInitDataWhile(StillWanted stillWanted) {
    const ClientIdentity identity = co_await clientIdentity();
    if (!stillWanted()) {
        logDropped("client init data");
        co_return;
    }
    const ApiResult result = co_await postClientInit(identity.version, identity.deviceCode,
                                                     identity.deviceName, identity.osLabel);
    if (!stillWanted()) {
        logDropped("client init data");
        co_return;
    }

    auto &companyConfig = UserStore::instance().companyConfig();
    if (result.isSuccess() && result.data && result.data->is_object()) {
        try {
            const CompanyConfigEnvelope envelope = companyConfigEnvelopeFromJson(*result.data);
            // A readable reply without data is still a success: the settings are cleared and no
            // toast appears.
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
    // Reached by a failed request, a success without a JSON object and a reply that could not be
    // read. All three clear the old settings.
    DialogHelper::showToast(result.message);
    companyConfig = std::nullopt;
}

// Rethrowing is how the stored exception's type is recovered. The pointer must not be null, which
// holds for callers that pass std::current_exception() from inside a catch block.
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
    // The hook was passed by value, so the coroutine keeps its own copy for as long as the check
    // runs.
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

} // namespace

SignedInServiceHooks &signedInServiceHooks() {
    static SignedInServiceHooks hooks;
    return hooks;
}

QCoro::Task<> startSignedInServices(BasePageController *page) {
    Q_UNUSED(page);
    if (!isSignedIn()) {
        writeInfoLog(QStringLiteral("signed-in services not started: signed out"));
        co_return;
    }
    // If start 1 is still waiting when start 2 begins, latestStart becomes 2 and start 1 sees 1 ==
    // 2 fail. The sign-in number catches the other case, a session that ended with no newer start.
    const quint64 start = ++latestStart;
    const quint64 signIn = currentSignIn();
    const StillWanted stillWanted = [start, signIn] {
        return start == latestStart && signInHolds(signIn);
    };
    try {
        co_await loadClientInitDataWhile(stillWanted);
    } catch (...) {
        // The device identity could not be read: the session goes on without company settings.
        writeInfoLog(QStringLiteral("loadClientInitData failed: ") +
                     failureText(std::current_exception()));
        // Without this check, a start that failed late could wipe the settings a newer one had
        // just stored.
        if (stillWanted())
            UserStore::instance().companyConfig() = std::nullopt;
    }
    // Needed although the load checks too: it returns normally when it drops its result, so the
    // return alone does not show that the start still counts.
    if (!stillWanted()) {
        logDropped("signed-in services start");
        co_return;
    }
    const SignedInServiceHooks &hooks = signedInServiceHooks();
    if (hooks.checkForUpdates)
        checkForUpdatesDetached(hooks.checkForUpdates);
    connectPushChannelDetached();
    if (hooks.refreshExitLocations)
        refreshExitLocationsDetached(hooks.refreshExitLocations);
}

// Leaves latestStart alone, so it does not overtake a running start. Failures to read the identity
// reach the caller as exceptions.
QCoro::Task<> loadClientInitData() {
    const quint64 signIn = currentSignIn();
    co_await loadClientInitDataWhile([signIn] { return signInHolds(signIn); });
}

// All four parameters are strings, so the compiler will not notice a swapped pair; the version
// comes first.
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
