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
} // namespace ServiceAccess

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
};

std::unique_ptr<ServiceManager> createServiceManager();

} // namespace platform
