/*
 * Connects the application to the core service and to the native side. Outgoing operations go
 * through the CorePlatform object in platformSlot, whose Windows version forwards to
 * CoreServiceClient, the device queries and the service set-up. Incoming channel calls are checked
 * for argument types and then turned into connection-state reports, session flags, log lines or
 * hook calls. registerNativeChannels has to run before corePlatform is used, and hooks left unset
 * are skipped.
 */
#include "app/core/nativechannels.h"

#include "app/core/coreseams.h"
#include "app/core/coreserviceclient.h"
#include "app/core/coreserviceinstaller.h"
#include "app/core/devicequeries.h"
#include "app/frame/applogger.h"
#include "app/frame/detachedtask.h"
#include "app/frame/mainwindow.h"
#include "app/frame/sessionstate.h"

#include <QVariantMap>

#include <memory>
#include <utility>

namespace app {

namespace {

// The one owner of the platform object, shared by corePlatform, replaceCorePlatform and
// registerNativeChannels. It is empty until one of the latter two fills it.
std::unique_ptr<CorePlatform> &platformSlot() {
    static std::unique_ptr<CorePlatform> platform;
    return platform;
}

engine::MethodCallError typeError(const QString &method, const QString &what) {
    return engine::MethodCallError(QStringLiteral("typeError"),
                                   method + QStringLiteral(": ") + what);
}

// Checks the stored type, not whether a conversion would work: a bool, a double or the text "2" is
// refused, although QVariant::toInt would accept each of them.
bool isInteger(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

int connectionStateArgument(const engine::MethodCall &call) {
    if (!isInteger(call.arguments))
        throw typeError(call.method, QStringLiteral("the connection state is not an integer"));
    return call.arguments.toInt();
}

QString textEntry(const QVariantMap &map, const char *key, const QString &method) {
    // A missing key gives an invalid QVariant, which fails the type test, so absent and wrongly
    // typed entries end in the same error.
    const QVariant value = map.value(QLatin1String(key));
    if (value.typeId() != QMetaType::QString)
        throw typeError(method, QStringLiteral("%1 is not a text").arg(QLatin1String(key)));
    return value.toString();
}

} // namespace

QCoro::Task<bool> WindowsCorePlatform::startCore(QString configJson) {
    co_return co_await CoreServiceClient::instance().startCore(std::move(configJson));
}

QCoro::Task<bool> WindowsCorePlatform::stopCore() {
    const bool stopped = co_await CoreServiceClient::instance().stopVeloNet();
    // A stop that failed is reported as connected, so the state returns to what it was before the
    // attempt. stopVeloNet leaves the state alone for callers that report it themselves.
    reportConnectionState(stopped ? ConnectionState::disconnected : ConnectionState::connected);
    co_return stopped;
}

QCoro::Task<bool> WindowsCorePlatform::stopVeloNet() {
    co_return co_await CoreServiceClient::instance().stopVeloNet();
}

QCoro::Task<bool> WindowsCorePlatform::restartCore(QString configJson) {
    co_return co_await CoreServiceClient::instance().restartCore(std::move(configJson));
}

// Built on the virtual stopVeloNet and not on stopCore, because stopCore would report connected
// after a failed stop.
QCoro::Task<bool> CorePlatform::stopCoreForSignOut() {
    const bool stopped = co_await stopVeloNet();
    if (stopped)
        reportConnectionState(ConnectionState::disconnected);
    co_return stopped;
}

QCoro::Task<> CorePlatform::closeConnect() {
    qDebug("closeConnect");
    // In any state other than connected, including one still connecting, this returns without
    // stopping anything or calling the hook.
    if (SessionState::instance().connectionState().value().state() != ConnectionState::connected)
        co_return;
    // The answer is not used, so the hook below runs whether or not the service confirmed the
    // stop.
    co_await stopCore();
    if (const auto &disconnected = coreConnectionHooks().onCoreDisconnected)
        disconnected();
}

// Runs one management query per name. Order and duplicates of the input are kept, and a
// WindowsError from one query ends the whole search.
QStringList WindowsCorePlatform::findRunningProcesses(QStringList processNames) {
    QStringList running;
    for (const QString &name : processNames) {
        if (!WmiQuery::instance().queryProcessIdsByName(name).isEmpty())
            running << name;
    }
    return running;
}

QCoro::Task<> WindowsCorePlatform::windowsInit() {
    // The app:: qualifier is needed: unqualified, the name would find this member and call itself
    // without end. The same holds for otherVpnAdapterPatterns below.
    co_await app::windowsInit();
}

QString WindowsCorePlatform::defaultGatewayIp() {
    return lookupDefaultGateway();
}

QStringList WindowsCorePlatform::otherVpnAdapterPatterns() {
    return app::otherVpnAdapterPatterns();
}

QString WindowsCorePlatform::queryMachineUuid() {
    return WmiQuery::instance().queryMachineUuid();
}

QString WindowsCorePlatform::queryOsVersion() {
    return osInfoQuery().queryOsVersion();
}

QString WindowsCorePlatform::queryBoardManufacturer() {
    return WmiQuery::instance().queryBoardManufacturer();
}

// Calling this too early ends the process through qFatal. The reference is valid only while the
// object stays in the slot, so fetch it again rather than keeping it across a replacement.
CorePlatform &corePlatform() {
    if (!platformSlot())
        qFatal("corePlatform used before registerNativeChannels");
    return *platformSlot();
}

// The caller becomes the owner of the previous object, and dropping the result destroys it.
// Passing null empties the slot, after which corePlatform aborts.
std::unique_ptr<CorePlatform> replaceCorePlatform(std::unique_ptr<CorePlatform> platform) {
    return std::exchange(platformSlot(), std::move(platform));
}

CoreConnectionHooks &coreConnectionHooks() {
    static CoreConnectionHooks hooks;
    return hooks;
}

engine::MethodChannel &vantoChannel() {
    static engine::MethodChannel channel(QStringLiteral("Vanto"), engine::ChannelSide::App);
    return channel;
}

engine::MethodChannel &veloNetLibChannel() {
    static engine::MethodChannel channel(QStringLiteral("velonet_lib_android"),
                                         engine::ChannelSide::App);
    return channel;
}

NativeChannelHooks &nativeChannelHooks() {
    static NativeChannelHooks hooks;
    return hooks;
}

// A second call destroys the platform object in the slot, including one placed by
// replaceCorePlatform, and creates a new one.
void registerNativeChannels() {
    platformSlot() = std::make_unique<WindowsCorePlatform>();
    vantoChannel().setMethodCallHandler(handleVantoCall);
    veloNetLibChannel().setMethodCallHandler(handleVeloNetLibCall);
}

// The call is taken by value, so it lives in the coroutine frame and the reference to its method
// name stays valid across the co_await. Unknown methods fall through to the same empty answer as
// handled ones, while a wrong argument type throws MethodCallError.
QCoro::Task<QVariant> handleVantoCall(engine::MethodCall call) {
    const QString &method = call.method;
    if (method == QLatin1String("updateVPNStatus")) {
        reportConnectionState(connectionStateArgument(call));
    } else if (method == QLatin1String("websocketOffline")) {
        writeInfoLog(QStringLiteral("receive websocket offline channel method"));
        SessionState::instance().signState() = SignState::offLine();
    } else if (method == QLatin1String("reloadRules")) {
        writeInfoLog(QStringLiteral("receive reload rules channel method"));
        // The flag is raised only after the check has finished, so code that runs while the check
        // is suspended does not see it yet. An exception from the check leaves the flag unset.
        if (const auto &check = nativeChannelHooks().checkOfficeWifi)
            co_await check();
        SessionState::instance().rulesReloadNeeded() = true;
    } else if (method == QLatin1String("nativeLog")) {
        if (call.arguments.typeId() != QMetaType::QVariantMap)
            throw typeError(method, QStringLiteral("the argument is not a map"));
        const QVariantMap entry = call.arguments.toMap();
        const QVariant line = entry.value(QStringLiteral("line"));
        if (!isInteger(line))
            throw typeError(method, QStringLiteral("line is not an integer"));
        writeNativeLog(textEntry(entry, "level", method), textEntry(entry, "file", method),
                       textEntry(entry, "function", method), line.toInt(),
                       textEntry(entry, "message", method));
    } else if (method == QLatin1String("receiveWebsocketMsg")) {
        if (call.arguments.typeId() != QMetaType::QString)
            throw typeError(method, QStringLiteral("the message is not a text"));
        if (const auto &handle = nativeChannelHooks().handlePushMessage)
            handle(call.arguments.toString());
    } else if (method == QLatin1String("quitAppEnable")) {
        // Started without being awaited, so the channel call is answered without waiting for the
        // quit to finish.
        startDetached(quitApp(), QStringLiteral("quitApp"));
    }
    co_return QVariant();
}

QCoro::Task<QVariant> handleVeloNetLibCall(engine::MethodCall call) {
    if (call.method == QLatin1String("updateVPNStatus"))
        reportConnectionState(connectionStateArgument(call));
    co_return QVariant();
}

void writeNativeLog(const QString &level, const QString &file, const QString &function, int line,
                    const QString &message) {
    // The two arrays are matched by index and must stay the same length and order: "warning" is at
    // index 2 in both. The comparison is case-sensitive, and a level not listed, "info" among
    // them, is logged as info.
    static const char *const levels[] = {"verbose", "debug", "warning", "error", "wtf"};
    static const LogLevel selected[] = {LogLevel::verbose, LogLevel::debug, LogLevel::warning,
                                        LogLevel::error, LogLevel::wtf};
    LogLevel logLevel = LogLevel::info;
    for (std::size_t i = 0; i < std::size(levels); ++i)
        if (level == QLatin1String(levels[i])) {
            logLevel = selected[i];
            break;
        }
    const QString part = file + '.' + function + ':' + QString::number(line) +
                         QStringLiteral(" \u2014\u2014 ") + message;
    // The enum value is the index into levelLabels, so the order of LogLevel and of the labels
    // must agree.
    const QString text = formatLogTime(std::chrono::system_clock::now()) + ' ' +
                         QLatin1String(AppLogger::levelLabels[std::size_t(logLevel)]) + ' ' + part +
                         '\n';
    if (LogFileSink *sink = AppLogger::instance().sink())
        sink->writeLogToFile(text);
}

QCoro::Task<bool> killSwitchStatusChange(bool enabled) {
    const QVariant answer =
        co_await vantoChannel().invokeMethod(QStringLiteral("killSwitchStatusChange"), enabled);
    // An empty answer, or one that does not convert to a bool, reads as false, so false does not
    // prove that the native side refused the setting.
    co_return answer.toBool();
}

} // namespace app
