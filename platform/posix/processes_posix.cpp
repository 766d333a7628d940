/*
 * Hands out numbered handles for process ids and ends processes through them with signals. A
 * handle is only an entry in a map.
 */
#include "platform/processes.h"

#include <map>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace platform {

namespace {

class PosixProcesses final : public Processes {
public:
    ProcessHandle openProcess(std::uint32_t, bool, std::uint32_t processId) override {
        // Signal 0 delivers nothing and only checks that the process exists and may be signalled.
        // Id 0 is refused because kill() would take it as the caller's whole process group.
        if (processId == 0 || ::kill(static_cast<pid_t>(processId), 0) != 0)
            return 0;
        const ProcessHandle handle = m_nextHandle++;
        m_pids[handle] = processId;
        return handle;
    }

    bool terminateProcess(ProcessHandle process, std::uint32_t) override {
        const auto it = m_pids.find(process);
        if (it == m_pids.end())
            return false;
        // Success means that the signal was sent, not that the process has already gone.
        return ::kill(static_cast<pid_t>(it->second), SIGKILL) == 0;
    }

    void closeHandle(ProcessHandle handle) override { m_pids.erase(handle); }

private:
    std::map<ProcessHandle, std::uint32_t> m_pids;
    ProcessHandle m_nextHandle = 1;
};

} // namespace

std::unique_ptr<Processes> createProcesses() {
    return std::make_unique<PosixProcesses>();
}

} // namespace platform
