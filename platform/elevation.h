#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// The calling process's access token, as far as elevation is concerned.
class ProcessToken {
public:
    virtual ~ProcessToken() = default;

    // Opens the own process token with query access.
    virtual bool open() = 0;
    // The token's elevation information: a 4-byte value, non-zero when elevated. `returnLength`
    // receives the number of bytes the query wrote.
    virtual bool queryElevation(std::uint32_t *value, std::uint32_t *returnLength) = 0;
    virtual void close() = 0;
};

// On this machine the per-user stand-in service manager needs no privilege, so the process counts
// as elevated unless the setting serviceManagerScope is "system"; then only root is elevated.
std::unique_ptr<ProcessToken> createProcessToken();

// Convenience over ProcessToken with the rule "elevated only when the query succeeds, reports
// exactly 4 bytes and the value is non-zero".
bool isProcessElevated(ProcessToken &token);

// Whether the process runs as the system's superuser (root here). The embedded browser refuses to
// start its sandbox as root.
bool isRunningAsSuperuser();

} // namespace platform
