#pragma once

#include "engine/methodchannel.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace app {

// The process-wide home of the Windows-specific operations of the application. The layers that
// own further operations (stopping and restarting the core, the DNS listen address, the running
// security software) add them here.
class CorePlatform {
public:
    virtual ~CorePlatform() = default;

    virtual QCoro::Task<bool> startCore(QString configJson) = 0;
    // Stops the core and reports state 0 when it stopped, 2 when it did not; answers the outcome.
    virtual QCoro::Task<bool> stopCore() = 0;
    // Stops the core and reports nothing; answers whether the service confirmed the stop.
    virtual QCoro::Task<bool> stopVeloNet() = 0;
    // The sign-out's stop: reports state 0 when the service confirmed it and nothing otherwise,
    // as the sign-out sets the state itself; a stop that failed runs no connected side effects
    // for the user who just left.
    QCoro::Task<bool> stopCoreForSignOut();
    // Reports state 1, stops the running core (its answer does not matter) and starts it again
    // with the new configuration, which reports 2 or 0.
    virtual QCoro::Task<bool> restartCore(QString configJson) = 0;
    // The forced stop (sign-out, speed test): only while connected, the stop and then the
    // disconnected side effects once more.
    virtual QCoro::Task<> closeConnect();
    // The names, in their order, of which at least one process runs.
    [[nodiscard]] virtual QStringList findRunningProcesses(QStringList processNames) = 0;
    virtual QCoro::Task<> windowsInit() = 0;
    [[nodiscard]] virtual QString defaultGatewayIp() = 0;
    // Where the core's DNS server listens: all addresses, port 53.
    [[nodiscard]] QString dnsListenAddress() const { return QStringLiteral("[::]:53"); }
    [[nodiscard]] virtual QStringList otherVpnAdapterPatterns() = 0;
    [[nodiscard]] virtual QString queryMachineUuid() = 0;
    [[nodiscard]] virtual QString queryOsVersion() = 0;
    [[nodiscard]] virtual QString queryBoardManufacturer() = 0;
};

class WindowsCorePlatform final : public CorePlatform {
public:
    QCoro::Task<bool> startCore(QString configJson) override;
    QCoro::Task<bool> stopCore() override;
    QCoro::Task<bool> stopVeloNet() override;
    QCoro::Task<bool> restartCore(QString configJson) override;
    QStringList findRunningProcesses(QStringList processNames) override;
    QCoro::Task<> windowsInit() override;
    QString defaultGatewayIp() override;
    QStringList otherVpnAdapterPatterns() override;
    QString queryMachineUuid() override;
    QString queryOsVersion() override;
    QString queryBoardManufacturer() override;
};

// Set once by registerNativeChannels; asking earlier is a programming error.
[[nodiscard]] CorePlatform &corePlatform();
// Puts another platform object in place (an embedder or a test); answers the previous one.
std::unique_ptr<CorePlatform> replaceCorePlatform(std::unique_ptr<CorePlatform> platform);

// What the platform object's connection operations hand on to the connection state machine,
// installed at start-up; unset, only the state report happens.
struct CoreConnectionHooks {
    // onCoreDisconnected: the push code 5050 and the disconnected state.
    std::function<void()> onCoreDisconnected;
};
[[nodiscard]] CoreConnectionHooks &coreConnectionHooks();

// The channel "Vanto" (the maker's application channel) and "velonet_lib_android" (the core
// bridge), seen from the application.
[[nodiscard]] engine::MethodChannel &vantoChannel();
[[nodiscard]] engine::MethodChannel &veloNetLibChannel();

// Creates corePlatform and serves both channels.
void registerNativeChannels();

QCoro::Task<QVariant> handleVantoCall(engine::MethodCall call);
QCoro::Task<QVariant> handleVeloNetLibCall(engine::MethodCall call);

// One native log line, never encrypted, to the log file when a sink is attached.
void writeNativeLog(const QString &level, const QString &file, const QString &function, int line,
                    const QString &message);

// Tells the native side the new kill-switch setting; answers what it answers.
QCoro::Task<bool> killSwitchStatusChange(bool enabled);

// What the channels hand on to layers above the core, installed at start-up.
struct NativeChannelHooks {
    // checkOfficeWifi of the network-change watcher.
    std::function<QCoro::Task<>()> checkOfficeWifi;
    // handlePushMessage of the push channel.
    std::function<void(const QString &message)> handlePushMessage;
};
[[nodiscard]] NativeChannelHooks &nativeChannelHooks();

} // namespace app
