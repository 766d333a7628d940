#include "app/account/session.h"

#include "app/account/accountfetch.h"
#include "app/account/accounthooks.h"
#include "app/api/backendapi.h"
#include "app/core/coreserviceclient.h"
#include "app/core/systemintegration.h"
#include "app/diagnostics/ticketunread.h"
#include "app/frame/appfiles.h"
#include "app/frame/applogger.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/detachedtask.h"
#include "app/frame/maincontroller.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/routenames.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "app/frame/windowshell.h"
#include "app/locations/exitlocations.h"

#include "platform/knownfolders.h"

#include <QDir>
#include <QFile>

#include <qcoro/qcorosignal.h>

namespace app::account {

namespace {

// How many sign-out clean-ups are running; the last one to end tells the waiters.
class RunningCleanups : public QObject {
    Q_OBJECT

public:
    static RunningCleanups &instance() {
        static RunningCleanups running;
        return running;
    }
    int count = 0;

Q_SIGNALS:
    void allFinished();
};

// Counts one clean-up for as long as it runs, however it ends.
struct RunningCleanup {
    RunningCleanup() { ++RunningCleanups::instance().count; }
    ~RunningCleanup() {
        RunningCleanups &running = RunningCleanups::instance();
        if (--running.count == 0)
            Q_EMIT running.allFinished();
    }
    RunningCleanup(const RunningCleanup &) = delete;
    RunningCleanup &operator=(const RunningCleanup &) = delete;
};

QCoro::Task<> refreshExitLocations() {
    locations::ExitLocationFlags flags;
    flags.forceRefresh = true;
    co_await locations::loadExitLocations(flags);
}

void showFirstTab() {
    ControllerRegistry &registry = ControllerRegistry::instance();
    // Only a controller that exists: creating one here would start a second session restore.
    if (!registry.isCreated(&MainController::staticMetaObject))
        return;
    registry.find<MainController>()->state()->setTabIndex(0);
}

// The location preferences of the account, removed at sign-out in this order.
constexpr const char *locationPreferenceKeys[] = {
    preferencekey::selected_location_key, preferencekey::connect_type_key,
    preferencekey::location_list_key, preferencekey::recent_location_key};

bool stopsCoreAtSignOut(const ConnectionState &state) {
    // Reloading counts too: the old configuration still carries traffic while the rules reload.
    switch (state.state()) {
    case ConnectionState::connecting:
    case ConnectionState::connected:
    case ConnectionState::reloading:
        return true;
    default:
        return false;
    }
}

QCoro::Task<> stopCoreForSignOut() {
    const auto stop = accountHooks().stopCore;
    if (!stop)
        co_return;
    try {
        co_await stop();
    } catch (const std::exception &error) {
        // The account's data goes whatever the core did.
        writeInfoLog(QStringLiteral("stopCore failed: ") + QString::fromUtf8(error.what()));
    }
}

} // namespace

QString reportFolderPath(const QString &name) {
    return platform::knownFolderPath(platform::KnownFolder::LocalAppDataCache) +
           QStringLiteral("/reports/") + name;
}

QCoro::Task<std::optional<AccountInfo>> loadStoredAccount() {
    const std::optional<AccountRecord> stored = co_await app::loadStoredAccount();
    if (!stored)
        co_return std::nullopt;
    std::optional<AccountInfo> info = accountInfoFromJson(stored->json());
    // An empty token is a record without a session; any other that could not be sent makes the
    // file as unusable as one that does not decrypt.
    if (const QString token = info->token.value_or(QString()); !token.isEmpty()) {
        if (const std::optional<QString> refusal = sessionTokenRefusal(token))
            throw StoredDocumentError("userInfo.json holds a token that cannot be sent: " +
                                      refusal->toStdString());
    }
    co_return info;
}

QCoro::Task<bool> restoreStoredAccount(SessionState *state) {
    const std::optional<AccountInfo> account = co_await loadStoredAccount();
    const QString token = account ? account->token.value_or(QString()) : QString();
    bool restored = false;
    if (!token.isEmpty()) {
        UserStore::instance().currentAccount() = accountRecordOf(*account);
        // The signed-in services start at once with the stored record.
        state->signState() = SignState::signIn();
        restored = co_await loadAccountWithToken(token);
    }
    state->signState() = restored ? SignState::signIn() : SignState::signOut();
    if (restored)
        startDetached(clearReportFoldersAfterSignIn(),
                      QStringLiteral("clearReportFoldersAfterSignIn"));
    co_return restored;
}

QCoro::Task<> restoreSession(QPointer<MainController> controller, SessionState *state) {
    state->listenSessionState();
    co_await restoreStoredAccount(state);
    if (!controller)
        co_return;
    state->signState().listen(controller.data(), [controller, state](const SignState &) {
        if (controller && state->isSignedOut())
            controller->state()->setTabIndex(0);
    });
}

void startRestoreSession(MainController &controller, SessionState &state) {
    startDetached(restoreSession(QPointer<MainController>(&controller), &state),
                  QStringLiteral("restoreSession"));
}

QCoro::Task<> clearReportFoldersAfterSignIn() {
    QStringList folders;
    if (isBusinessUser())
        folders << QString::fromLatin1(pendingReportsFolder)
                << QString::fromLatin1(processingReportsFolder);
    folders << QString::fromLatin1(finishedReportsFolder);
    for (const QString &folder : folders) {
        QDir dir(reportFolderPath(folder));
        if (dir.exists())
            dir.removeRecursively();
    }
    co_return;
}

QCoro::Task<> refreshUserInfo() {
    try {
        if (!isSignedIn())
            co_return;
        UserStore &store = UserStore::instance();
        const std::optional<QString> uuid =
            store.currentAccount().value() ? store.currentAccount().value()->uuid() : std::nullopt;
        const ApiResult result = co_await UserInfoApi::instance().fetchUserInfo();
        if (!result.isSuccess() || !result.data || !result.data->is_object())
            co_return;
        const AccountInfoEnvelope envelope = accountInfoEnvelopeFromJson(*result.data);
        // A success without a record would blank every field of the account.
        if (!envelope.data)
            co_return;
        // The reply belongs to the session that asked: signed out or another account meanwhile,
        // it is dropped.
        const auto &current = store.currentAccount().value();
        if (!isSignedIn() || !current || current->uuid() != uuid)
            co_return;
        const AccountRecord fetched = accountRecordOf(*envelope.data);
        store.currentAccount().editSilently(
            [&fetched](std::optional<AccountRecord> &account) { copyUserInfo(*account, fetched); });
        store.currentAccount().refresh();
        co_await saveUserInfoFile(store);
    } catch (...) {
        // Silent by design: the request pipeline has logged the exchange.
    }
}

void refreshSignedInState() {
    if (!isSignedIn())
        return;
    startDetached(refreshUserInfo(), QStringLiteral("refreshUserInfo"));
    startDetached(diagnostics::fetchTicketUnreadFlag(workTicketApi()),
                  QStringLiteral("fetchTicketUnreadFlag"));
}

QCoro::Task<> signOutCleanup(SessionState *state) {
    const RunningCleanup running;
    // A start under way would bring the core back for the signed-out user, also one that has not
    // reached the service yet.
    CoreServiceClient::instance().standDownStarts();
    Navigator &navigator = Navigator::instance();
    const QString mainRoute = QString::fromLatin1(routes::main);
    if (navigator.currentRouteName() != mainRoute)
        navigator.popUntilRoute(
            [&mainRoute](const RouteInfo &route) { return route.name == mainRoute; });
    showFirstTab();

    if (stopsCoreAtSignOut(state->connectionState().value())) {
        co_await stopCoreForSignOut();
        setTrayConnectedIcon(false);
    }
    state->hasUnreadTicketReply() = false;
    state->connectionState() = ConnectionState(ConnectionState::disconnected);
    state->connectType() = ConnectType::smart;
    if (const auto &close = accountHooks().closePushChannel)
        close();
    co_await clearUserData();
    WindowsNetworkUtils::reconnect();
    startDetached(refreshExitLocations(), QStringLiteral("loadExitLocations"));
}

QCoro::Task<> signOutCleanupFinished() {
    RunningCleanups &running = RunningCleanups::instance();
    while (running.count > 0)
        co_await qCoro(&running, &RunningCleanups::allFinished);
}

QCoro::Task<> clearUserData() {
    UserStore &store = UserStore::instance();
    store.currentAccount() = std::nullopt;
    const QString path = co_await getUserInfoFilePath();
    deleteUserInfoFile(path);
    for (const char *key : locationPreferenceKeys)
        co_await removeStoredKey(QString::fromLatin1(key));
    store.companyConfig() = std::nullopt;
}

void deleteUserInfoFile(const QString &path) {
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.remove()) {
        writeInfoLog(QStringLiteral("删除文件出错"));
        writeInfoLog(path);
        writeInfoLog(file.errorString());
    }
}

} // namespace app::account

#include "session.moc"
