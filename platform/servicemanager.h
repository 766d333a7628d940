#pragma once

#include <QString>

#include <cstdint>
#include <memory>

namespace platform {

// Opaque handle of the service control manager or of a service; 0 is no handle.
using ScHandle = std::uintptr_t;

namespace ServiceAccess {
inline constexpr std::uint32_t ScManagerConnect = 0x0001;
inline constexpr std::uint32_t ScManagerAllAccess = 0xF003F;
inline constexpr std::uint32_t ServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t ServiceStart = 0x0010;
inline constexpr std::uint32_t ServiceStop = 0x0020;
inline constexpr std::uint32_t ServiceUserDefinedControl = 0x0100;
inline constexpr std::uint32_t ServiceAllAccess = 0xF01FF;
inline constexpr std::uint32_t Delete = 0x10000;
} // namespace ServiceAccess

namespace ServiceControl {
inline constexpr std::uint32_t Stop = 1;
// Codes 128 to 255 are the service's own.
inline constexpr std::uint32_t UserDefinedFirst = 128;
inline constexpr std::uint32_t UserDefinedLast = 255;
} // namespace ServiceControl

// The system error codes the service-manager calls leave behind.
namespace ServiceError {
inline constexpr std::uint32_t Success = 0;
inline constexpr std::uint32_t FileNotFound = 2;
inline constexpr std::uint32_t AccessDenied = 5;
inline constexpr std::uint32_t InvalidHandle = 6;
inline constexpr std::uint32_t InvalidParameter = 87;
inline constexpr std::uint32_t InvalidServiceControl = 1052;
inline constexpr std::uint32_t ServiceRequestTimeout = 1053;
inline constexpr std::uint32_t ServiceNoThread = 1054;
inline constexpr std::uint32_t ServiceAlreadyRunning = 1056;
inline constexpr std::uint32_t ServiceDoesNotExist = 1060;
inline constexpr std::uint32_t ServiceCannotAcceptControl = 1061;
inline constexpr std::uint32_t ServiceNotActive = 1062;
inline constexpr std::uint32_t ServiceExists = 1073;
} // namespace ServiceError

namespace ServiceState {
inline constexpr std::uint32_t Stopped = 1;
inline constexpr std::uint32_t StartPending = 2;
inline constexpr std::uint32_t StopPending = 3;
inline constexpr std::uint32_t Running = 4;
} // namespace ServiceState

// The status record of a status query at the process-information level.
struct ServiceStatusProcess {
    std::uint32_t serviceType = 0;
    std::uint32_t currentState = 0;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
    std::uint32_t processId = 0;
    std::uint32_t serviceFlags = 0;
};
static_assert(sizeof(ServiceStatusProcess) == 36);

// The status record a control request fills.
struct ServiceStatus {
    std::uint32_t serviceType = 0;
    std::uint32_t currentState = 0;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
};
static_assert(sizeof(ServiceStatus) == 28);

// The service control manager. On this machine it is the per-user stand-in: one JSON file per
// service under the service-manager state folder, services spawned detached, control codes sent
// as one line over the service's control socket.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    virtual ScHandle openSCManager(std::uint32_t access) = 0;
    virtual ScHandle openService(ScHandle manager, const QString &name, std::uint32_t access) = 0;
    // Fills `status`; answers false (leaving it untouched) when the query fails.
    virtual bool queryServiceStatusEx(ScHandle service, ServiceStatusProcess *status) = 0;
    virtual void closeServiceHandle(ScHandle handle) = 0;

    // The calls below answer failure (0 or false, last error InvalidHandle) unless a manager
    // implements them, so managers that only answer status queries stay small.

    // Registers a new service that runs `binaryPath` and answers an open handle to it.
    virtual ScHandle createService(ScHandle manager, const QString &name,
                                   const QString &displayName, std::uint32_t access,
                                   const QString &binaryPath);
    virtual bool startService(ScHandle service);
    // Sends `code` to the service; `status` receives the state after the request.
    virtual bool controlService(ScHandle service, std::uint32_t code, ServiceStatus *status);
    virtual bool deleteService(ScHandle service);
    // The error code of this manager's last failed call, as GetLastError would answer it.
    virtual std::uint32_t lastError() const;
};

std::unique_ptr<ServiceManager> createServiceManager();

} // namespace platform
