#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// Opaque process handle; 0 is no handle.
using ProcessHandle = std::uintptr_t;

class Processes {
public:
    virtual ~Processes() = default;

    virtual ProcessHandle openProcess(std::uint32_t access, bool inheritHandle,
                                      std::uint32_t processId) = 0;
    // Ends the process at once, without letting it clean up.
    virtual bool terminateProcess(ProcessHandle process, std::uint32_t exitCode) = 0;
    virtual void closeHandle(ProcessHandle handle) = 0;
};

// On this machine a handle stands for a pid of a live process the caller may signal; terminating
// sends SIGKILL, so the exit code asked for is not what the parent sees.
std::unique_ptr<Processes> createProcesses();

} // namespace platform
