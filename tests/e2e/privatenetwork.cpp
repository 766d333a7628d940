#include "tests/e2e/privatenetwork.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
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

// The links whose IPv6 link-local addresses the kernel makes once they are up.
const std::vector<std::string> vethLinks{"pxa", "pxb"};

// IFA_F_TENTATIVE of /proc/net/if_inet6: the address still waits for its duplicate check.
constexpr unsigned tentativeFlag = 0x40;
constexpr unsigned linkScope = 0x20;

// The kernel would check each link-local address for a duplicate for a second or two after the
// link is up, and only then announce it as usable. A browser drops every load in flight on such
// an announcement (a network change), so the walk's links get their addresses at once instead.
void skipDuplicateAddressChecks() {
    std::ofstream setting("/proc/sys/net/ipv6/conf/default/accept_dad");
    setting << "0\n";
}

bool ipv6IsOff(const std::string &link) {
    std::ifstream setting("/proc/sys/net/ipv6/conf/" + link + "/disable_ipv6");
    int off = 1;
    return !(setting >> off) || off != 0;
}

// Whether every veth link has its usable link-local address (or no IPv6 at all), so that no
// address comes or changes after the walk has begun.
bool addressesSettled() {
    std::vector<std::string> waiting;
    for (const std::string &link : vethLinks) {
        if (!ipv6IsOff(link))
            waiting.push_back(link);
    }
    std::ifstream table("/proc/net/if_inet6");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string address, index, prefix, scope, flags, name;
        if (!(fields >> address >> index >> prefix >> scope >> flags >> name))
            continue;
        const unsigned scopeValue = unsigned(std::strtoul(scope.c_str(), nullptr, 16));
        const unsigned flagValue = unsigned(std::strtoul(flags.c_str(), nullptr, 16));
        if (scopeValue == linkScope && (flagValue & tentativeFlag) == 0)
            std::erase(waiting, name);
    }
    return waiting.empty();
}

// Waits, at most 10 s, until the links' addresses are settled.
void awaitSettledAddresses() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!addressesSettled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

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

// The link the walk's traffic leaves by, the one its default route names.
constexpr const char *cardLink = "pxa";

void removeMountPoint(const std::string &folder) {
    (void)umount2(folder.c_str(), MNT_DETACH);
    (void)rmdir(folder.c_str());
}

// Puts `from` (a file or a folder of sysfs) on a new entry `to` of the card's view, so that
// reading and writing it reach the kernel's own attribute.
bool bindEntry(const std::filesystem::path &from, const std::filesystem::path &to, bool folder) {
    if (folder) {
        if (mkdir(to.c_str(), 0755) != 0)
            return false;
    } else {
        const int placeholder = open(to.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (placeholder < 0)
            return false;
        close(placeholder);
    }
    return mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// A network card is a link with a device behind it, and the program's connectivity facility tells
// an Ethernet card from a bridge, a dummy or a veth link by that device. A veth link has none, so
// the walk's machine would have no Ethernet card there, unlike a desktop on a cable. The link's
// sysfs folder gets covered, in the walk's mount namespace only, by a view in which every
// attribute is still the kernel's own (its state, carrier, type and address stay live) and the
// card has its device. Answers why it could not, empty when the link is a card.
std::string seatCard(const std::string &link) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path linkFolder = fs::canonical(fs::path("/sys/class/net") / link, error);
    if (error)
        return "the link " + link + " is not in sysfs: " + error.message();
    // Built beside the machine's files, then moved onto the link's folder; the folder it was
    // built in is gone afterwards, so nothing of it stays outside the walk.
    fs::path temporary = fs::temp_directory_path(error);
    if (error)
        temporary = "/tmp";
    std::string building = (temporary / "plimox-walk-card-XXXXXX").string();
    if (mkdtemp(building.data()) == nullptr)
        return errnoText("no folder to build the card's view in");
    if (mount("tmpfs", building.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              "mode=755,size=64k") != 0) {
        const std::string reason = errnoText("no memory file system for the card's view");
        (void)rmdir(building.c_str());
        return reason;
    }
    fs::directory_iterator entries(linkFolder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path from = entries->path();
        const fs::path to = fs::path(building) / from.filename();
        std::error_code entryError;
        bool placed = false;
        if (entries->is_symlink(entryError)) {
            // The links of a sysfs folder are relative, so they lead to the same place from the
            // view once it stands where the folder was.
            const fs::path target = fs::read_symlink(from, entryError);
            placed = !entryError && symlink(target.c_str(), to.c_str()) == 0;
        } else if (!entryError) {
            const bool folder = entries->is_directory(entryError);
            placed = !entryError && bindEntry(from, to, folder);
        }
        if (!placed) {
            const std::string reason = errnoText(("cannot show " + from.string()).c_str());
            removeMountPoint(building);
            return reason;
        }
    }
    if (error) {
        removeMountPoint(building);
        return "cannot read " + linkFolder.string() + ": " + error.message();
    }
    // The device says which driver runs the card, as a device's uevent does.
    const fs::path device = fs::path(building) / "device";
    if (mkdir(device.c_str(), 0755) != 0 ||
        !(std::ofstream(device / "uevent") << "DRIVER=veth\n")) {
        const std::string reason = errnoText("no device for the card");
        removeMountPoint(building);
        return reason;
    }
    if (mount(building.c_str(), linkFolder.c_str(), nullptr, MS_MOVE, nullptr) != 0) {
        const std::string reason = errnoText("cannot put the card's view in place");
        removeMountPoint(building);
        return reason;
    }
    (void)rmdir(building.c_str());
    return {};
}

WalkNetwork enter() {
    // Kept to come back to when the namespace cannot be set up.
    const int machine = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (machine < 0)
        return {false, errnoText("no network namespace to leave"), {}};
    if (unshare(CLONE_NEWNET) != 0) {
        const std::string reason = errnoText("no private network namespace");
        close(machine);
        return {false, reason, {}};
    }
    skipDuplicateAddressChecks();
    for (const auto &command : linkCommands) {
        if (std::string error = runTool(command); !error.empty()) {
            if (setns(machine, CLONE_NEWNET) != 0)
                error += "; " + errnoText("and no way back");
            close(machine);
            return {false, error, {}};
        }
    }
    close(machine);
    awaitSettledAddresses();
    // The kernel's /sys/class/net shows the namespace of whoever mounted /sys; a fresh sysfs in a
    // mount namespace of its own (never propagated back) shows this one, as the program's
    // interface library reads it. Without it the walk still runs, with the machine's names there.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return {true, {}, errnoText("no sysfs of the walk's own")};
    return {true, {}, seatCard(cardLink)};
}

} // namespace

const WalkNetwork &enterPrivateNetwork() {
    static const WalkNetwork network = [] {
        WalkNetwork entered = enter();
        if (entered.isPrivate && entered.cardReason.empty())
            std::fprintf(stderr, "walk network: a private network namespace\n");
        else if (entered.isPrivate)
            std::fprintf(stderr,
                         "walk network: a private network namespace, no Ethernet card (%s)\n",
                         entered.cardReason.c_str());
        else
            std::fprintf(stderr, "walk network: the machine's (%s)\n", entered.reason.c_str());
        return entered;
    }();
    return network;
}

} // namespace e2e
