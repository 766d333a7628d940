// What a walk's process sees of its network once it has asked for one of its own: one line each
// for where it is, its namespace, its default route, the service's fixed port and the interfaces
// /sys shows; with --watch also how many links or addresses came, went or changed in the 3 s after.
// tst_walknetwork_e2e reads them.

#include "tests/e2e/privatenetwork.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

constexpr unsigned short servicePort = 23333;

bool canListenOnServicePort() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(servicePort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                      listen(listener, 1) == 0;
    close(listener);
    return free;
}

// Each row of the kernel's IPv4 table starts with the interface and the destination in
// hexadecimal, where 00000000 marks the default route. A table that cannot be opened yields no
// rows and so the answer false.
bool hasDefaultRoute() {
    std::ifstream routes("/proc/net/route");
    std::string name, destination;
    std::string rest;
    std::getline(routes, rest);
    while (routes >> name >> destination) {
        if (destination == "00000000")
            return true;
        // Skips the row's other columns, or the next round would take them for a name and a
        // destination.
        std::getline(routes, rest);
    }
    return false;
}

// The link and address announcements of the kernel during `window`; -1 when none can be heard.
int networkEventsDuring(std::chrono::milliseconds window) {
    // The variable hides the function of the same name from here on, so the call needs the leading
    // colons.
    const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socket < 0)
        return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // The groups take effect with the bind below, so announcements made before it are not counted.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(socket);
        return -1;
    }
    int events = 0;
    const auto deadline = std::chrono::steady_clock::now() + window;
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now()) {
        pollfd readable{socket, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The remaining time was rounded down to whole milliseconds, so one is added: with 0.4 ms
        // left, poll waits 1 ms and does not spin on a timeout of 0. A timeout leads back to the
        // deadline test.
        if (poll(&readable, 1, int(left.count()) + 1) <= 0)
            continue;
        alignas(nlmsghdr) char buffer[16384];
        const ssize_t size = recv(socket, buffer, sizeof buffer, 0);
        if (size <= 0)
            continue;
        int unread = int(size);
        // One read can carry several messages. NLMSG_NEXT lowers unread by the length of each, and
        // NLMSG_OK ends the loop when no whole message is left.
        for (auto *message = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(message, unread);
             message = NLMSG_NEXT(message, unread)) {
            switch (message->nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_DELLINK:
            case RTM_NEWADDR:
            case RTM_DELADDR:
                ++events;
                break;
            default:
                break;
            }
        }
    }
    close(socket);
    return events;
}

} // namespace

// The network is entered first, so that all the lines printed after it describe the one the
// process ends up in.
int main(int argc, char **argv) {
    const e2e::WalkNetwork &network = e2e::enterPrivateNetwork();
    std::printf("network %s\n", network.isPrivate ? "private" : "shared");
    // Passing an error code keeps a link that cannot be read from throwing; its line then shows an
    // empty name.
    std::error_code error;
    std::printf("namespace %s\n",
                std::filesystem::read_symlink("/proc/self/ns/net", error).string().c_str());
    std::printf("default route %s\n", hasDefaultRoute() ? "yes" : "no");
    std::printf("service port %s\n", canListenOnServicePort() ? "free" : "taken");
    // The set sorts the names, so the line does not depend on the order of the folder: lo and eth0
    // print as "eth0,lo".
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator("/sys/class/net", error))
        names.insert(entry.path().filename().string());
    std::string joined;
    for (const std::string &name : names)
        joined += (joined.empty() ? "" : ",") + name;
    std::printf("interfaces %s\n", joined.c_str());
    if (argc > 1 && std::strcmp(argv[1], "--watch") == 0)
        std::printf("network events %d\n", networkEventsDuring(std::chrono::seconds(3)));
    return 0;
}
