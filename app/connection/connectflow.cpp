/*
 * Carries the user's taps on connect, mode and kill switch through to the core. A start runs the
 * network test, the pre-connect checks, the configuration and the core start in that order; a
 * restart makes a new configuration and hands it to the running core. The steps share the
 * connection state and connect type of SessionState, and after a wait they compare a start
 * generation, so that a stop or sign-out ends them quietly. Failures of a start meet in one
 * handler that shows, logs and reports them. Dialogs feed the user's choice back through callbacks
 * or an awaited answer.
 */
#include "app/connection/connectflow.h"

#include "app/api/backendapi.h"
#include "app/api/connectivity.h"
#include "app/connection/connectionhooks.h"
#include "app/connection/connectionstate.h"
#include "app/connection/connectiontimers.h"
#include "app/core/coreserviceclient.h"
#include "app/core/devicequeries.h"
#include "app/core/nativechannels.h"
#include "app/core/platformfacilities.h"
#include "app/core/systemintegration.h"
#include "app/coreconfig/configgeneration.h"
#include "app/diagnostics/checkpoint.h"
#include "app/diagnostics/ipinfo.h"
#include "app/diagnostics/networkchecks.h"
#include "app/frame/aeshelpers.h"
#include "app/frame/appcontext.h"
#include "app/frame/applogger.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/routenames.h"
#include "app/frame/sessionstate.h"
#include "app/locations/customrules.h"
#include "app/locations/exitlocations.h"
#include "app/locations/networkoptions.h"

#include <QDateTime>
#include <QObject>

#include <coroutine>
#include <exception>
#include <memory>

namespace app::connection {

namespace {

using namespace std::chrono_literals;

const QUrl killSwitchModeDialogView(
    QStringLiteral("qrc:/qt/qml/App/Connection/qml/KillSwitchModeDialog.qml"));
const QUrl disconnectWarningDialogView(
    QStringLiteral("qrc:/qt/qml/App/Connection/qml/DisconnectWarningDialog.qml"));

Reactive<ConnectionState> &stateValue() {
    return SessionState::instance().connectionState();
}
int currentState() {
    return stateValue().value().state();
}
void setState(int state) {
    stateValue() = ConnectionState(state);
}
ConnectType currentConnectType() {
    return SessionState::instance().connectType().value();
}

// Keys are read as Latin-1, so a key with other characters would not reach the translation lookup
// intact.
QString text(const char *key) {
    return translateKey(QString::fromLatin1(key));
}

// Fire and forget: the caller goes on while the toast is still showing.
void toast(const QString &message) {
    startDetached(DialogHelper::showToast(message), QStringLiteral("showToast"));
}

QString localTimeText() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// Entries without a process name stay in the list as empty optionals; securitySoftwareProcessNames
// receives them as they are. Without a company configuration or an antivirus list the result is
// empty.
std::vector<std::optional<QString>> antivirusProcessNames() {
    std::vector<std::optional<QString>> names;
    const auto company = currentCompanyConfig();
    if (!company || !company->antivirus)
        return names;
    for (const AntivirusEntry &entry : *company->antivirus)
        names.push_back(entry.processName);
    return names;
}

// One answer of the user, awaited by the flow; later answers are ignored.
class Answer {
public:
    // The value is stored before the waiter resumes, because await_resume reads it at once. Later
    // calls return at the first test, so a button's answer stands when the closing of the dialog
    // then reports a refusal.
    void give(bool value) {
        if (m_value)
            return;
        m_value = value;
        // The handle is taken out before resume: the flow runs on inside this call, and the member
        // must no longer point to a coroutine that may have finished by the time resume returns.
        if (auto waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }
    // Lets a coroutine wait with co_await. The shared pointer keeps the Answer alive while the
    // flow is suspended, even if the dialog's callbacks are gone by then.
    struct Awaiter {
        std::shared_ptr<Answer> answer;
        // An answer given before the wait began is taken without suspending; no one would resume
        // the flow otherwise, as give() found no waiter.
        [[nodiscard]] bool await_ready() const noexcept { return answer->m_value.has_value(); }
        // There is room for one waiter: a second one would replace the handle and the first would
        // never resume.
        void await_suspend(std::coroutine_handle<> waiter) { answer->m_waiter = waiter; }
        [[nodiscard]] bool await_resume() const { return *answer->m_value; }
    };

private:
    std::optional<bool> m_value;
    std::coroutine_handle<> m_waiter;
};

// The failure of a start as the error handler shows it.
struct ConnectFailure {
    // True selects a notice dialog with the bare message, false a toast with fullText.
    bool format = false;
    QString message;
    // Goes to the log, the checkpoint report and the event. It equals message for a format failure
    // and has "Exception: " in front otherwise.
    QString fullText;
};

// Rethrows the stored exception to sort it by type. The specific types must be caught before
// std::exception, which would take them too. A runtime_error "start connect failed: client start
// error" gives format false and fullText "Exception: start connect failed: client start error"; a
// ConnectFormatError with the text "x" gives format true and "x" for both texts.
ConnectFailure failureOf(std::exception_ptr error) {
    ConnectFailure failure;
    const auto formatFailure = [&failure](const std::exception &format) {
        failure.format = true;
        failure.message = QString::fromUtf8(format.what());
        failure.fullText = failure.message;
    };
    try {
        std::rethrow_exception(error);
    } catch (const ConnectFormatError &format) {
        formatFailure(format);
    } catch (const nlohmann::json::parse_error &parse) {
        formatFailure(parse);
    } catch (const CipherError &cipher) {
        // An encrypted reply that is not Base64 or does not decrypt is text that failed to parse.
        formatFailure(cipher);
    } catch (const std::exception &plain) {
        failure.message = QString::fromUtf8(plain.what());
        failure.fullText = QStringLiteral("Exception: ") + failure.message;
    } catch (...) {
        failure.message = QStringLiteral("unknown error");
        failure.fullText = QStringLiteral("Exception: ") + failure.message;
    }
    return failure;
}

// Takes the failure by value, because the coroutine still reads it after its first wait, when a
// referenced temporary of the caller could be gone.
QCoro::Task<> handleConnectFailure(ConnectFailure failure) {
    const QString prefix = text("connectFail") + QStringLiteral(":  ");
    if (failure.format) {
        NoticeDialogRequest notice;
        notice.content = prefix + failure.message;
        DialogHelper::showNoticeDialog(std::move(notice));
    } else {
        toast(prefix + failure.fullText);
    }
    // Set before the search for security software, so the interface leaves the connecting state
    // without waiting for that search.
    setState(ConnectionState::disconnected);
    writeInfoLog(QStringLiteral("start connect error: ") + failure.fullText);
    QStringList found;
    try {
        found = co_await findSecuritySoftware();
    } catch (const std::exception &error) {
        writeInfoLog(QStringLiteral("findSecuritySoftware failed: ") +
                     QString::fromUtf8(error.what()));
        // Ends the handler without the checkpoint report and the event; the user has seen the
        // failure and the log has it already.
        co_return;
    }
    if (!found.isEmpty())
        showSecuritySoftwareNotice();
    const QString list = bracketList(found);
    startDetached(diagnostics::reportCheckPoint(ExceptionReportType::startConnectFailed,
                                                diagnostics::CheckPointReason(failure.fullText),
                                                QStringLiteral("\nhas some vpn: ") + list),
                  QStringLiteral("reportCheckPoint"));
    logConnectFailedEvent(failure.fullText + QStringLiteral("\n has some vpn: ") + list);
}

QCoro::Task<> saveNeverNotify() {
    co_await savePreference(QString::fromLatin1(preferencekey::never_notify_safe_software.name),
                            true);
}

// A static inside a function: one flag for the whole process, false until the first start.
bool &networkTestRunning() {
    static bool running = false;
    return running;
}

// Holds networkTestRunning for its lifetime, also when the test throws.
struct NetworkTestGuard {
    NetworkTestGuard() { networkTestRunning() = true; }
    ~NetworkTestGuard() { networkTestRunning() = false; }
    // A copy would clear the flag at its own end while the first guard's test is still running.
    NetworkTestGuard(const NetworkTestGuard &) = delete;
    NetworkTestGuard &operator=(const NetworkTestGuard &) = delete;
};

// The user stopped or signed out while a rules reload waited: the reload ends without a restart.
bool reloadOvertaken() {
    // A reload waits while the connection is up, so any state but connected means that something
    // else has taken over. The counterpart restartOvertaken expects reloading instead, the state
    // restartConnect sets before it waits.
    if (!isSignedOut() && currentState() == ConnectionState::connected)
        return false;
    writeInfoLog(QStringLiteral("reload rules abandoned: ") + connectionStateName(currentState()) +
                 (isSignedOut() ? QStringLiteral(", signed out") : QString()));
    return true;
}

// A sign-out (which stops the core and sets the state itself) or a report that ended the reload
// while the restart made its configuration: the restart is no longer wanted.
bool restartOvertaken() {
    return isSignedOut() || currentState() != ConnectionState::reloading;
}

// A stop, a sign-out or a clean-up came while the start or the restart of `generation` waited:
// that stop owns the core and the state now, and the start ends where it left them.
bool endedByAStop(quint64 generation, const char *start) {
    // The generation is the number the caller read before its first wait. `start` only names the
    // flow in the log line.
    if (!CoreServiceClient::instance().isStoodDown(generation))
        return false;
    writeInfoLog(QString::fromLatin1(start) + QStringLiteral(" ended by a stop: ") +
                 connectionStateName(currentState()));
    return true;
}

QCoro::Task<> stopConnectDetached() {
    co_await stopConnect();
}

} // namespace

// An empty list gives "[]", two items give "[a, b]".
QString bracketList(const QStringList &items) {
    return u'[' + items.join(QStringLiteral(", ")) + u']';
}

// Fills each "%s" from left to right. The search continues behind the inserted text, so a "%s"
// inside an argument is not filled: "%s and %s" with "a%s" and "b" becomes "a%s and %s", the
// search goes on at 3, finds the next at 8 and gives "a%s and b". Surplus arguments are dropped,
// surplus placeholders stay in the text.
QString formatPlaceholders(const QString &key, const QStringList &arguments) {
    QString result = translateKey(key);
    qsizetype from = 0;
    for (const QString &argument : arguments) {
        const qsizetype at = result.indexOf(QLatin1String("%s"), from);
        if (at < 0)
            break;
        result.replace(at, 2, argument);
        from = at + argument.size();
    }
    return result;
}

// ---- Taps ----

void onConnectButtonTap() {
    writeInfoLog(QStringLiteral("click connect"));
    // Tested before the state: without a session a tap leads to the sign-in, whatever the
    // connection is doing.
    if (isSignedOut()) {
        writeInfoLog(QStringLiteral("isSignOut"));
        startWebSignIn();
        return;
    }
    // Only the two settled states react. A tap while the connection is starting, stopping or
    // reloading falls to the default and does nothing.
    switch (currentState()) {
    case ConnectionState::disconnected:
        writeInfoLog(QStringLiteral("isUnConnected"));
        startDetached(startConnect(), QStringLiteral("startConnect"));
        return;
    case ConnectionState::connected:
        writeInfoLog(QStringLiteral("isConnected"));
        // With the kill switch on, disconnecting also turns that setting off, so the user has to
        // confirm it first.
        if (readKillSwitchChecked()) {
            showDisconnectWarning([] {
                startDetached(confirmDisconnectWithKillSwitch(),
                              QStringLiteral("confirmDisconnectWithKillSwitch"));
            });
        } else {
            startDetached(stopConnect(), QStringLiteral("stopConnect"));
        }
        return;
    default:
        return;
    }
}

void showDisconnectWarning(std::function<void()> confirmAction) {
    showDisconnectWarningDialog(std::move(confirmAction));
}

// The confirm action of the warning dialog. It closes the dialog itself, as the dialog's confirm
// button runs nothing but this action.
QCoro::Task<> confirmDisconnectWithKillSwitch() {
    startDetached(DialogHelper::dismissDialog(), QStringLiteral("dismissDialog"));
    // The user asked to disconnect: a native side that cannot take the new setting must not keep
    // the connection up.
    try {
        // The returned bool is not looked at: a setting that could not be stored holds up the
        // disconnect as little as an exception does.
        co_await saveKillSwitch(false);
    } catch (const std::exception &error) {
        writeInfoLog(QStringLiteral("saveKillSwitch error: ") + QString::fromUtf8(error.what()));
    }
    startDetached(stopConnectDetached(), QStringLiteral("stopConnect"));
}

QCoro::Task<> onModeCardTap() {
    if (isSignedOut()) {
        startWebSignIn();
        co_return;
    }
    // The mode cannot be changed while a start is under way, since that start reads the connect
    // type again at several steps.
    if (isConnecting())
        co_return;
    writeInfoLog(QStringLiteral("to locations view"));
    // Suspends until the mode page closes; its result is the chosen mode, or nothing when the user
    // went back without a choice.
    const QVariant result =
        co_await Navigator::instance().openRoute(QString::fromLatin1(routes::connectMode));
    writeInfoLog(QStringLiteral("back to home view"));
    std::optional<ConnectType> chosen;
    if (result.isValid() && !result.isNull()) {
        // The result may be a number or a text. A number counts only from 0 to the value of
        // strategy, which keeps the cast within the enum's range; everything else is tried as the
        // stored text of a type and then as its member name. If nothing fits, chosen stays empty
        // and changeConnectType ignores it.
        bool ok = false;
        const int index = result.toInt(&ok);
        if (ok && index >= 0 && index <= int(ConnectType::strategy))
            chosen = ConnectType(index);
        else if (const auto named = enumFromText<ConnectType>(result.toString()))
            chosen = named;
        else if (const auto member = enumFromMemberName<ConnectType>(result.toString()))
            chosen = member;
    }
    changeConnectType(chosen);
}

QCoro::Task<> openSignInPage() {
    co_await Navigator::instance().openRoute(QString::fromLatin1(routes::signIn));
}

// ---- The start ----

QCoro::Task<> startConnect() {
    // The state turns to connecting only after the network test, so that test is the one stretch
    // where a second tap would find the state disconnected and start a second connection.
    if (networkTestRunning()) {
        printDebugLog(QStringLiteral("startConnect: a start is already running"));
        co_return;
    }
    // Read before the first wait, so that a stop during the network test is noticed as well. The
    // lambda below is asked after the waits that follow; when it says yes, the start returns
    // without touching the state, which belongs to the stop by then.
    const quint64 generation = CoreServiceClient::instance().startGeneration();
    const auto stopped = [generation] { return endedByAStop(generation, "start connect"); };
    bool online = false;
    {
        // The block ends the guard right after the test. No wait lies between there and the change
        // to connecting, so a second tap meets either this flag or the new state.
        const NetworkTestGuard guard;
        online = co_await hasInternetConnection();
    }
    if (stopped())
        co_return;
    if (!online) {
        toast(text("notNetwork"));
        co_return;
    }
    // The failure is carried out of the try block because C++ allows no co_await inside a catch
    // handler, and the failure handler has to wait.
    std::exception_ptr error;
    try {
        writeInfoLog(QStringLiteral("start connect"));
        // From here on every failure must reach handleConnectFailure, which brings the state back
        // to disconnected; that is why the checks below throw instead of returning.
        setState(ConnectionState::connecting);
        checkLocalRulesSynced();
        co_await preConnectChecks();
        if (stopped())
            co_return;
        // Type and location are read after the checks, so the configuration follows what is
        // selected at this moment, not at the tap.
        const QString config =
            co_await generateConfig(currentConnectType(), locations::loadSelectedLocation());
        if (stopped())
            co_return;
        logConnectClickEvent(currentConnectType(), locations::loadSelectedLocation());
        // A true result sets no state here: the flow ends and leaves the state as it finds it.
        const bool started = co_await corePlatform().startCore(config);
        if (stopped())
            co_return;
        if (!started)
            throw std::runtime_error("start connect failed: client start error");
    } catch (...) {
        error = std::current_exception();
    }
    // A failure after a stop is the stop's doing: no failure notice, no report.
    if (error && !stopped())
        co_await handleConnectFailure(failureOf(error));
}

// Throws only for the strategy type with at least one local rule left. The throw ends the start
// through its catch block, so the user sees this toast and then the general failure message.
void checkLocalRulesSynced() {
    if (currentConnectType() == ConnectType::strategy && !locations::loadLocalRules().isEmpty()) {
        toast(text("needSynchronizeLocalRulesOnline"));
        throw std::runtime_error("有本地策略，需要同步");
    }
}

// The first three checks can end the start by throwing, and the order decides which reason the
// user sees: region, kill switch, office Wi-Fi. The search for security software comes last and
// only informs.
QCoro::Task<> preConnectChecks() {
    const auto [allowed, message] = co_await checkRegionalRestriction();
    // This exception type makes failureOf choose the notice dialog, with the backend's message and
    // without the "Exception: " prefix.
    if (!allowed)
        throw ConnectFormatError(message.toStdString());
    // The kill switch goes with the location type alone. The dialog offers the way to its
    // settings; the start is given up at once and does not wait for the dialog.
    if (readKillSwitchChecked() && currentConnectType() != ConnectType::location) {
        showKillSwitchModeDialog(currentConnectType());
        throw std::runtime_error("不满足kill switch条件");
    }
    if (!co_await confirmOfficeWifiIfNeeded())
        throw std::runtime_error("用户取消了使用当前wifi进行加速");
    if (!readBoolPreference(preferencekey::never_notify_safe_software)) {
        // The choice dialog is not awaited: the start goes on while it is open, and its buttons
        // only close it or save the wish not to be told again.
        const QStringList found = co_await findSecuritySoftware();
        if (!found.isEmpty()) {
            DialogHelper::showChoiceDialog(text("neverNotify"), text("confirm"),
                                           text("otherVpnOpen"), neverNotifySecuritySoftware, [] {
                                               startDetached(DialogHelper::dismissDialog(),
                                                             QStringLiteral("dismissDialog"));
                                           });
        }
    }
}

QCoro::Task<std::pair<bool, QString>> checkRegionalRestriction() {
    // The full qualification is needed: the bare name would find this function first and call
    // itself without end.
    const ApiResult result = co_await ::app::checkRegionalRestriction();
    if (result.isSuccess())
        co_return std::pair<bool, QString>(true, QString());
    // Every result that is not a success refuses the start, whatever caused it, and its message
    // becomes the text of the notice.
    co_return std::pair<bool, QString>(false, result.message);
}

// Returns true unless the user refuses. The question comes up only when the company lists office
// networks, the connection type fits, the network's name is known, it has not been agreed to
// before and it matches the list.
QCoro::Task<bool> confirmOfficeWifiIfNeeded() {
    const QStringList office = officeWifiNames();
    if (office.isEmpty())
        co_return true;
    if (!isWifiOrVpnConnectivity())
        co_return true;
    const std::optional<QString> name = getWifiName();
    if (!name || name->isEmpty()) {
        writeInfoLog(QStringLiteral("getWiFiName failed, but continue to accelerate."));
        co_return true;
    }
    if (officeWifiConsents().contains(*name))
        co_return true;
    if (!containsAnyOf(*name, office))
        co_return true;
    const bool agreed = co_await askOfficeWifiConsent(*name);
    // Only consent is remembered. After a refusal the next start on the same network asks again.
    if (agreed)
        officeWifiConsents().insert(*name);
    co_return agreed;
}

namespace {

// Shows the office Wi-Fi question; its buttons and its closing give the answer. Not a coroutine:
// the dialog's button list is built outside any coroutine frame.
void showOfficeWifiQuestion(const std::shared_ptr<Answer> &answer, const QString &wifiName) {
    // The buttons need the dialog's id, which exists only after showDialog returns. They share
    // this int, which is filled in afterwards.
    auto id = std::make_shared<int>(0);
    DialogOptions options;
    options.kind = QStringLiteral("confirm");
    options.properties.insert(QStringLiteral("title"), AppContext::instance().config().displayName);
    options.properties.insert(
        QStringLiteral("content"),
        formatPlaceholders(QStringLiteral("wifiDetectionDialogTitle"), QStringList{wifiName}));
    // The answer is taken before the dialog closes: closing without one counts as a refusal.
    options.buttons = {[answer, id] {
                           answer->give(false);
                           DialogService::instance().closeDialog(*id);
                       },
                       [answer, id] {
                           answer->give(true);
                           DialogService::instance().closeDialog(*id);
                       }};
    auto &service = DialogService::instance();
    *id = service.showDialog(std::move(options));
    // Closed without an answer (the back action): the start must not hang in state 1, so that
    // counts as a refusal.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&service, &DialogService::dialogClosed, &service,
                                   [answer, id, connection](int closed) {
                                       // The signal comes for other dialogs too, so a foreign id
                                       // is passed over and the connection stays.
                                       if (closed != *id)
                                           return;
                                       // The handler serves one dialog, so it removes itself; the
                                       // shared connection object exists to make the handle
                                       // reachable from inside the lambda.
                                       QObject::disconnect(*connection);
                                       // Has no effect after a button was pressed, as the Answer
                                       // keeps its first value.
                                       answer->give(false);
                                   });
}

} // namespace

// Suspends the start until the dialog is answered or closed. Both the dialog's callbacks and the
// awaiter hold the Answer, so it lasts as long as either needs it.
QCoro::Task<bool> askOfficeWifiConsent(QString wifiName) {
    auto answer = std::make_shared<Answer>();
    showOfficeWifiQuestion(answer, wifiName);
    Answer::Awaiter awaiter{answer};
    const bool agreed = co_await awaiter;
    co_return agreed;
}

QStringList officeWifiNames() {
    const auto company = currentCompanyConfig();
    return company ? company->officeWifi.value_or(QStringList()) : QStringList();
}

// Held in memory only: the consents last until the process ends and apply to a network's name.
QSet<QString> &officeWifiConsents() {
    static QSet<QString> consents;
    return consents;
}

// Joins two sources in one list: running processes from the known names, and network adapters that
// match the patterns of other VPNs. With no names the process query is skipped, but the adapters
// are still searched.
QCoro::Task<QStringList> findSecuritySoftware() {
    const QStringList names = securitySoftwareProcessNames(antivirusProcessNames());
    QStringList found;
    if (!names.isEmpty()) {
        // The check only advises: a process query that fails must not stop the start, nor the
        // report of a start that failed for another reason.
        try {
            found = corePlatform().findRunningProcesses(names);
        } catch (const std::exception &error) {
            writeInfoLog(QStringLiteral("findRunningProcesses failed: ") +
                         QString::fromUtf8(error.what()));
        }
        writeInfoLog(QStringLiteral("current running security software is ") + bracketList(found));
    }
    found << diagnostics::findOtherVpnAdapters(corePlatform().otherVpnAdapterPatterns());
    co_return found;
}

void showSecuritySoftwareNotice() {
    NoticeDialogRequest notice;
    notice.content = text("hasSecuritySoftware");
    notice.title = text("oops");
    notice.buttonText = text("goFeedback");
    notice.dismissible = true;
    notice.onConfirm = openConnectFailedFeedback;
    DialogHelper::showNoticeDialog(std::move(notice));
}

// Opens the report page and hands it the translated connect failure text as its argument.
void openConnectFailedFeedback() {
    Navigator::instance().open(QString::fromLatin1(routes::reportProblem),
                               text("connectFailedFeedbackContent"));
}

// Closing the dialog and saving run independently of each other. preConnectChecks reads the saved
// preference at the next start and then skips the search.
void neverNotifySecuritySoftware() {
    startDetached(DialogHelper::dismissDialog(), QStringLiteral("dismissDialog"));
    startDetached(saveNeverNotify(), QStringLiteral("save never_notify_safe_software"));
}

// True for connecting alone. A reloading or disconnecting state does not count, so the mode card
// still opens then.
bool isConnecting() {
    return currentState() == ConnectionState::connecting;
}

namespace {

QCoro::Task<> applyConnectType(ConnectType type) {
    // Saved before anything connects, and the state is read only after this wait, since it may
    // have changed meanwhile.
    const bool stored = co_await saveConnectType(type);
    if (!stored) {
        // A mode the next start would not take is not taken now either: the home page shows the
        // stored one again and nothing connects with the other.
        SessionState::instance().connectType() = loadConnectType();
        co_return;
    }
    // In a state between these two nothing is started: the new type is stored and held in the
    // session for the next configuration.
    if (currentState() == ConnectionState::disconnected)
        startDetached(startConnect(), QStringLiteral("startConnect"));
    else if (currentState() == ConnectionState::connected)
        startDetached(restartConnect(), QStringLiteral("restartConnect"));
}

} // namespace

// Shows the new type at once and saves it afterwards; if the save fails, applyConnectType puts the
// stored type back.
void changeConnectType(std::optional<ConnectType> type) {
    if (!type)
        return;
    auto &value = SessionState::instance().connectType();
    // The step through none makes a repeated choice a change as well: strategy chosen again goes
    // strategy, none, strategy.
    value = ConnectType::none;
    value = *type;
    startDetached(applyConnectType(*type), QStringLiteral("saveConnectType"));
}

// Writes the text form under the key that loadConnectType reads; the two must keep the same key
// and format.
QCoro::Task<bool> saveConnectType(ConnectType type) {
    co_return co_await locations::saveUserChoice(
        QString::fromLatin1(preferencekey::connect_type_key), PreferenceValue(enumText(type)));
}

ConnectType loadConnectType() {
    return connectTypeFromStoredText(
        readStringSetting(QString::fromLatin1(preferencekey::connect_type_key)));
}

// The result tells only whether the choice was stored. The native side hears of it after that, and
// its own answer does not change the result.
QCoro::Task<bool> saveKillSwitch(bool on) {
    const bool stored = co_await locations::saveUserChoice(
        QString::fromLatin1(preferencekey::isKillSwitchChecked.name), on);
    // The native side keeps the setting that holds.
    if (!stored)
        co_return false;
    (void)co_await killSwitchStatusChange(on);
    co_return true;
}

// ---- Stop, restart, reload ----

QCoro::Task<> stopConnect() {
    writeInfoLog(QStringLiteral("to stop connect"));
    // Any other state goes on, connecting and reloading included, so a stop can also end a start
    // that is still under way.
    if (currentState() == ConnectionState::disconnected)
        co_return;
    try {
        // Marked before the core is asked to stop, so the state already shows the intention while
        // stopCore is awaited.
        markDisconnecting();
        writeInfoLog(QStringLiteral("stop connect start"));
        const bool stopped = co_await corePlatform().stopCore();
        // A stop during a reload: the reload kept its state through the stop's disconnect report,
        // and the restart this stop ended will not leave it.
        if (stopped && currentState() == ConnectionState::reloading)
            setState(ConnectionState::disconnected);
        writeInfoLog(QStringLiteral("stop connect finish"));
    } catch (const std::exception &error) {
        // An exception is only logged; this function then leaves the state as it is.
        writeInfoLog(QStringLiteral("stop connect error: ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> restartConnect() {
    // Only a running connection is restarted: from any other state the core is starting, stopping
    // or stopped, and a restart would bring it back against the user's stop or sign-out.
    if (currentState() != ConnectionState::connected) {
        writeInfoLog(QStringLiteral("restart connect skipped: ") +
                     connectionStateName(currentState()));
        co_return;
    }
    // Read before the first wait, like in startConnect, so that a stop during the configuration or
    // the core restart is recognised.
    const quint64 generation = CoreServiceClient::instance().startGeneration();
    const auto stopped = [generation] { return endedByAStop(generation, "restart connect"); };
    std::exception_ptr failure;
    // Tells the failure path whether the old configuration may still be running in the core.
    bool coreRestarted = false;
    try {
        writeInfoLog(QStringLiteral("restart connect"));
        // Also the mark restartOvertaken looks for: if the state is no longer reloading after the
        // configuration was made, the restart is dropped.
        setState(ConnectionState::reloading);
        const QString config =
            co_await generateConfig(currentConnectType(), locations::loadSelectedLocation());
        if (stopped())
            co_return;
        if (restartOvertaken()) {
            writeInfoLog(QStringLiteral("restart connect abandoned: ") +
                         connectionStateName(currentState()));
            co_return;
        }
        // Set before the call, not after it: once restartCore has begun, even a failure counts as
        // a core that was touched, and the old tunnel is no longer assumed to be up.
        coreRestarted = true;
        const bool started = co_await corePlatform().restartCore(config);
        if (stopped())
            co_return;
        if (!started)
            throw std::runtime_error("restart connect failed: client start error");
        writeInfoLog(QStringLiteral("restart success"));
    } catch (...) {
        // Kept for later, as the clean-up below has to wait for the core and co_await is not
        // allowed in a catch handler.
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    QString message;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        message = QString::fromUtf8(error.what());
    } catch (...) {
        message = QStringLiteral("unknown error");
    }
    writeInfoLog(QStringLiteral("restart connect error: ") + message);
    // Signed out or ended meanwhile: whoever ended it (the sign-out's clean-up) owns the core, the
    // state and the addresses it renewed, and nothing here may release them again.
    if (isSignedOut() || stopped() || (!coreRestarted && restartOvertaken()))
        co_return;
    // The old configuration still carries traffic when the restart failed before the core was
    // restarted: stop it before the interface says "disconnected".
    if (!coreRestarted) {
        // A failing stop is only logged, so that the steps below still run and the interface does
        // not stay in the reloading state.
        try {
            co_await corePlatform().stopVeloNet();
        } catch (const std::exception &error) {
            writeInfoLog(QStringLiteral("stopVeloNet failed: ") + QString::fromUtf8(error.what()));
        }
        // A sign-out while the core stopped has released and renewed the addresses itself.
        if (isSignedOut())
            co_return;
    }
    // The user did not ask for this drop: with the kill switch on, no traffic may leave outside
    // the tunnel, as after any other unannounced drop. The state report of a failed core start
    // did not release them, as the state was connecting by then.
    if (readKillSwitchChecked())
        WindowsNetworkUtils::disconnect();
    // Comes after the stop and the release of the addresses, so "disconnected" is not shown while
    // the old tunnel still carries traffic.
    setState(ConnectionState::disconnected);
    startDetached(diagnostics::reportCheckPoint(ExceptionReportType::startConnectFailed,
                                                diagnostics::CheckPointReason(message)),
                  QStringLiteral("reportCheckPoint"));
}

// Reacts to the reload flag of the session. Only a raised flag on a standing connection leads to a
// reload; a call with false just passes through.
QCoro::Task<> onRulesReloadFlagChanged(bool value) {
    writeInfoLog(QStringLiteral("isNeedReloadRules change: ") +
                 (value ? QStringLiteral("true") : QStringLiteral("false")));
    if (value && currentState() == ConnectionState::connected) {
        writeInfoLog(QStringLiteral("vpn isConnected, need reload rules"));
        // Waits until the outgoing address is found or the reload is given up, so the flag stays
        // raised during that time.
        co_await reloadRulesIfNeeded();
    }
    writeInfoLog(QStringLiteral("vpn is not connected(") + connectionStateName(currentState()) +
                 QStringLiteral("), no need reload rules"));
    // Lowered whatever came of the reload, so that the next request is a change from false to true
    // again.
    SessionState::instance().rulesReloadNeeded() = false;
}

QCoro::Task<> reloadRulesIfNeeded() {
    if (isSignedOut()) {
        writeInfoLog(QStringLiteral("skip reload rules for isSignOut"));
        co_return;
    }
    // Checked once before the loop: without a network the address query could only fail and
    // repeat.
    const ConnectivityKinds kinds = platformFacilities().networkInformation->connectivity();
    writeInfoLog(QStringLiteral("network changed: ") + connectivityText(kinds) +
                 QStringLiteral("---") + localTimeText());
    if (isNoNetwork(kinds)) {
        writeInfoLog(QStringLiteral("no network, no need to reload rules"));
        co_return;
    }
    // There is no limit to the attempts. The loop ends when an outgoing address is found, or when
    // reloadOvertaken reports a sign-out or a state other than connected, which is asked after
    // each wait.
    while (true) {
        writeInfoLog(QStringLiteral("query out ip:---") + localTimeText());
        const auto info = co_await diagnostics::fetchIpInfo();
        if (reloadOvertaken())
            co_return;
        if (!info || !info->outIp) {
            writeInfoLog(QStringLiteral("query out ip failed, delay 2s:---") + localTimeText());
            // The pause keeps failed queries from following each other without a break. The
            // connection may end during it, hence the second test before the next query.
            co_await delayFor(2s);
            if (reloadOvertaken())
                co_return;
            continue;
        }
        writeInfoLog(QStringLiteral("query out ip success:---") + localTimeText());
        // The comparison with the last address only chooses the log line. The restart follows in
        // all three cases: no last address, the same one or a new one.
        const std::optional<QString> last = coreconfig::lastOutIp();
        const QString current = *info->outIp;
        writeInfoLog(QStringLiteral("lastOutIp----") + last.value_or(QStringLiteral("null")));
        writeInfoLog(QStringLiteral("current out ip----") + current);
        if (!last)
            writeInfoLog(QStringLiteral("lastOutIp is null"));
        else if (*last == current)
            writeInfoLog(QStringLiteral("lastOutIp is equal to current out ip"));
        else
            writeInfoLog(QStringLiteral("lastOutIp is not equal to current out ip"));
        coreconfig::setLastOutIp(current);
        // No wait lies between the last reloadOvertaken test and this call, so restartConnect
        // still finds the state connected. It runs detached, and the caller does not wait for the
        // new tunnel.
        startDetached(restartConnect(), QStringLiteral("restartConnect"));
        co_return;
    }
}

// ---- Dialogs ----

void showKillSwitchModeDialog(ConnectType type) {
    QVariantMap properties;
    // The type goes to the dialog as the text of its member name, not as a number.
    properties.insert(QStringLiteral("connectType"), memberName(type));
    DialogOptions options;
    options.kind = QStringLiteral("custom");
    options.source = killSwitchModeDialogView;
    options.properties = properties;
    // A tap beside the dialog does not close it; the back action or one of the buttons does.
    options.closesOnScrimTap = false;
    options.closesOnBack = true;
    options.atBottom = true;
    // The first button opens the kill switch page and then closes the dialog, the second only
    // closes it.
    options.buttons = {
        [] {
            Navigator::instance().open(QString::fromLatin1(routes::killSwitch));
            startDetached(DialogHelper::dismissDialog(), QStringLiteral("dismissDialog"));
        },
        [] { startDetached(DialogHelper::dismissDialog(), QStringLiteral("dismissDialog")); }};
    DialogService::instance().showDialog(std::move(options));
}

void showDisconnectWarningDialog(std::function<void()> confirmAction) {
    DialogOptions options;
    options.kind = QStringLiteral("custom");
    options.source = disconnectWarningDialogView;
    options.closesOnScrimTap = false;
    options.closesOnBack = true;
    options.atBottom = true;
    // The confirm action runs as it was passed in, so it has to dismiss the dialog itself, as
    // confirmDisconnectWithKillSwitch does. The second button keeps the connection and only
    // closes.
    options.buttons = {
        std::move(confirmAction),
        [] { startDetached(DialogHelper::dismissDialog(), QStringLiteral("dismissDialog")); }};
    DialogService::instance().showDialog(std::move(options));
}

QCoro::Task<> showWifiWarningDialog(QString wifiName) {
    // Awaited first, so that an earlier warning is gone before the new one opens and two warnings
    // do not stack up when the network changes.
    co_await DialogHelper::dismissWifiWarningDialog();
    NoticeDialogRequest notice;
    notice.title = QString();
    notice.content =
        formatPlaceholders(QStringLiteral("wifiDetectionNotificationMsg"), QStringList{wifiName});
    notice.tag = QStringLiteral("wiFiWarningDialog");
    notice.dismissible = true;
    DialogHelper::showNoticeDialog(std::move(notice));
}

} // namespace app::connection
