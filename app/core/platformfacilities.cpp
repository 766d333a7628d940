/*
 * Holds the process's one set of operating-system facilities in a function-local slot.
 * platformFacilities() fills the slot when it finds it empty, while replacePlatformFacilities()
 * swaps its owner, so a set put in place before first use keeps the system one from being built.
 */
#include "app/core/platformfacilities.h"

namespace app {

namespace {

std::unique_ptr<PlatformFacilities> &current() {
    static std::unique_ptr<PlatformFacilities> facilities;
    return facilities;
}

} // namespace

std::unique_ptr<PlatformFacilities> PlatformFacilities::createSystem() {
    auto facilities = std::make_unique<PlatformFacilities>();
    facilities->serviceManager = platform::createServiceManager();
    facilities->processToken = platform::createProcessToken();
    facilities->shell = platform::createShell();
    facilities->registry = platform::createRegistry();
    facilities->tcpTable = platform::createTcpTable();
    facilities->processes = platform::createProcesses();
    facilities->wmi = platform::createWmi();
    facilities->networkInformation = platform::createNetworkInformation();
    return facilities;
}

PlatformFacilities &platformFacilities() {
    if (!current())
        current() = PlatformFacilities::createSystem();
    return *current();
}

std::unique_ptr<PlatformFacilities>
replacePlatformFacilities(std::unique_ptr<PlatformFacilities> facilities) {
    // Null when nothing was created yet. References from platformFacilities() point into this
    // object, so they stay valid only while the caller keeps it.
    std::unique_ptr<PlatformFacilities> previous = std::move(current());
    current() = std::move(facilities);
    return previous;
}

} // namespace app
