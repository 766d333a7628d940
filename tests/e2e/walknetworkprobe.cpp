// What a walk's process sees of its network once it has asked for one of its own: one line each
// for where it is, its namespace, its default route, the service's fixed port and the interfaces
// /sys shows. tst_walknetwork_e2e reads them.

#include "tests/e2e/privatenetwork.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

bool hasDefaultRoute() {
    std::ifstream routes("/proc/net/route");
    std::string name, destination;
    std::string rest;
    std::getline(routes, rest);
    while (routes >> name >> destination) {
        if (destination == "00000000")
            return true;
        std::getline(routes, rest);
    }
    return false;
}

} // namespace

int main() {
    const e2e::WalkNetwork &network = e2e::enterPrivateNetwork();
    std::printf("network %s\n", network.isPrivate ? "private" : "shared");
    std::error_code error;
    std::printf("namespace %s\n",
                std::filesystem::read_symlink("/proc/self/ns/net", error).string().c_str());
    std::printf("default route %s\n", hasDefaultRoute() ? "yes" : "no");
    std::printf("service port %s\n", canListenOnServicePort() ? "free" : "taken");
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator("/sys/class/net", error))
        names.insert(entry.path().filename().string());
    std::string joined;
    for (const std::string &name : names)
        joined += (joined.empty() ? "" : ",") + name;
    std::printf("interfaces %s\n", joined.c_str());
    return 0;
}
