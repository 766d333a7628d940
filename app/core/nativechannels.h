#pragma once

#include "engine/methodchannel.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

namespace app {

// The process-wide home of the Windows-specific operations of the application. The layers that
// own further operations (stopping and restarting the core, the DNS listen address, the running
// security software) add them here.
class CorePlatform {
public:
    virtual ~CorePlatform() = default;

    virtual QCoro::Task<bool> startCore(QString configJson) = 0;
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
    QCoro::Task<> windowsInit() override;
    QString defaultGatewayIp() override;
    QStringList otherVpnAdapterPatterns() override;
    QString queryMachineUuid() override;
    QString queryOsVersion() override;
    QString queryBoardManufacturer() override;
};

// Set once by registerNativeChannels; asking earlier is a programming error.
[[nodiscard]] CorePlatform &corePlatform();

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
    // quitApp of the window shell.
    std::function<void()> quitApp;
};
[[nodiscard]] NativeChannelHooks &nativeChannelHooks();

} // namespace app
