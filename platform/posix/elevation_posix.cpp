/*
 * Decides whether the process counts as elevated, from the effective user id and the configured
 * service manager scope. isProcessElevated() drives a token through open, query and close, and
 * treats a failed step as not elevated.
 */
#include "platform/elevation.h"

#include "platform/settingsfile.h"

#include <unistd.h>

namespace platform {

namespace {

class PosixProcessToken final : public ProcessToken {
public:
    bool open() override {
        m_open = true;
        return true;
    }

    bool queryElevation(std::uint32_t *value, std::uint32_t *returnLength) override {
        if (!m_open || value == nullptr || returnLength == nullptr)
            return false;
        // Root matters only in the "system" scope: there user id 1000 yields 0 and user id 0
        // yields 1. With another setting the value is 1 for every user.
        const bool systemScope =
            SettingsFile::instance().string("serviceManagerScope") == QLatin1String("system");
        *value = systemScope ? (geteuid() == 0 ? 1u : 0u) : 1u;
        *returnLength = sizeof(std::uint32_t);
        return true;
    }

    void close() override { m_open = false; }

private:
    bool m_open = false;
};

} // namespace

std::unique_ptr<ProcessToken> createProcessToken() {
    return std::make_unique<PosixProcessToken>();
}

bool isProcessElevated(ProcessToken &token) {
    if (!token.open())
        return false;
    std::uint32_t value = 0;
    std::uint32_t length = 0;
    const bool ok = token.queryElevation(&value, &length);
    token.close();
    return ok && length == sizeof(std::uint32_t) && value != 0;
}

bool isRunningAsSuperuser() {
    return geteuid() == 0;
}

} // namespace platform
