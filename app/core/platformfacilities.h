#pragma once

#include "platform/elevation.h"
#include "platform/networkinfo.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/servicemanager.h"
#include "platform/shell.h"
#include "platform/tcptable.h"
#include "platform/wmi.h"

#include <memory>

namespace app {

// The operating-system facilities the network core reaches, one instance each for the process.
struct PlatformFacilities {
    std::unique_ptr<platform::ServiceManager> serviceManager;
    std::unique_ptr<platform::ProcessToken> processToken;
    std::unique_ptr<platform::Shell> shell;
    std::unique_ptr<platform::Registry> registry;
    std::unique_ptr<platform::TcpTable> tcpTable;
    std::unique_ptr<platform::Processes> processes;
    std::unique_ptr<platform::Wmi> wmi;
    std::unique_ptr<platform::NetworkInformation> networkInformation;

    // This machine's implementations of every facility.
    static std::unique_ptr<PlatformFacilities> createSystem();
};

// The process's facilities, created from the system on first use.
[[nodiscard]] PlatformFacilities &platformFacilities();
// Replaces the process's facilities (an embedder or a test putting its own in place); answers the
// previous ones.
std::unique_ptr<PlatformFacilities>
replacePlatformFacilities(std::unique_ptr<PlatformFacilities> facilities);

} // namespace app
