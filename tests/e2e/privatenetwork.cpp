#include "tests/e2e/privatenetwork.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

extern char **environ;

namespace e2e {

namespace {

// The links of the namespace: the same shape as the one the developers' netns-run makes, a
// default route through a peer that is never there, so nothing leaves the namespace.
const std::vector<std::vector<const char *>> linkCommands{
    {"ip", "link", "set", "lo", "up"},
    {"ip", "link", "add", "pxa", "type", "veth", "peer", "name", "pxb"},
    {"ip", "addr", "add", "10.231.0.1/24", "dev", "pxa"},
    {"ip", "link", "set", "pxa", "up"},
    {"ip", "link", "set", "pxb", "up"},
    {"ip", "route", "add", "default", "via", "10.231.0.2", "dev", "pxa"},
};

std::string errnoText(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Runs one tool to its end, at most 10 s; answers an error text, empty on success.
std::string runTool(const std::vector<const char *> &command) {
    std::vector<char *> arguments;
    for (const char *argument : command)
        arguments.push_back(const_cast<char *>(argument));
    arguments.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, arguments.front(), nullptr, nullptr, arguments.data(), environ) != 0)
        return std::string("cannot run ") + command.front();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::string(command.front()) + " did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const char *argument : command)
            line += std::string(line.empty() ? "" : " ") + argument;
        return line + " failed";
    }
    return {};
}

WalkNetwork enter() {
    // Kept to come back to when the namespace cannot be set up.
    const int machine = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (machine < 0)
        return {false, errnoText("no network namespace to leave")};
    if (unshare(CLONE_NEWNET) != 0) {
        const std::string reason = errnoText("no private network namespace");
        close(machine);
        return {false, reason};
    }
    for (const auto &command : linkCommands) {
        if (std::string error = runTool(command); !error.empty()) {
            if (setns(machine, CLONE_NEWNET) != 0)
                error += "; " + errnoText("and no way back");
            close(machine);
            return {false, error};
        }
    }
    close(machine);
    // The kernel's /sys/class/net shows the namespace of whoever mounted /sys; a fresh sysfs in a
    // mount namespace of its own (never propagated back) shows this one, as the program's
    // interface library reads it. Without it the walk still runs, with the machine's names there.
    if (unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        (void)mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
    return {true, {}};
}

} // namespace

const WalkNetwork &enterPrivateNetwork() {
    static const WalkNetwork network = [] {
        WalkNetwork entered = enter();
        if (entered.isPrivate)
            std::fprintf(stderr, "walk network: a private network namespace\n");
        else
            std::fprintf(stderr, "walk network: the machine's (%s)\n", entered.reason.c_str());
        return entered;
    }();
    return network;
}

} // namespace e2e
