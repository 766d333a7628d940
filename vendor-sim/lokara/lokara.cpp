// The stand-in of the vendor's interface library: this machine's interfaces with their default
// gateways and MAC addresses, from the kernel's tables, the default interface first.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>

namespace {

// Bits of the flags column in /proc/net/route: the route is up, and it leads through a gateway.
constexpr unsigned routeUp = 0x1;
constexpr unsigned routeGateway = 0x2;

struct DefaultRoute {
    std::string gateway;
    long metric = 0;
};

// A file that cannot be read gives an empty string, so its interface is still listed, without a
// MAC address.
std::string readFirstLine(const std::filesystem::path &path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// /proc/net/route prints the gateway as the machine's integer of the network-order address.
std::string ipv4FromRouteHex(const std::string &hex) {
    std::uint32_t value = 0;
    // The number already has the memory layout of s_addr, so no byte swap follows. On a
    // little-endian machine "0101A8C0" lies in memory as C0 A8 01 01, which is 192.168.1.1.
    if (std::sscanf(hex.c_str(), "%x", &value) != 1)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = value;
    return inet_ntop(AF_INET, &address, text, sizeof text) ? std::string(text) : std::string();
}

// Maps each interface name to its default route with the lowest metric; interfaces without one are
// absent.
std::map<std::string, DefaultRoute> defaultRoutes() {
    std::map<std::string, DefaultRoute> routes;
    std::ifstream file("/proc/net/route");
    std::string line;
    std::getline(file, line); // header
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flagsText, refCount, use, metricText, mask;
        if (!(fields >> name >> destination >> gateway >> flagsText >> refCount >> use >>
              metricText >> mask))
            continue;
        const unsigned flags = std::stoul(flagsText, nullptr, 16);
        // A default route has an all-zero destination and mask. The flags are hexadecimal text:
        // "0003" has both required bits set.
        if (destination != "00000000" || mask != "00000000" || !(flags & routeUp) ||
            !(flags & routeGateway))
            continue;
        const long metric = std::stol(metricText);
        const auto known = routes.find(name);
        // Of metrics 100 and 600 for one interface, 100 stays; on a tie the first line read stays.
        if (known == routes.end() || metric < known->second.metric)
            routes[name] = {ipv4FromRouteHex(gateway), metric};
    }
    return routes;
}

std::string buildList() {
    const auto routes = defaultRoutes();
    struct Entry {
        std::string name;
        std::string gateway;
        std::string mac;
        bool hasRoute = false;
        long metric = 0;
    };
    std::vector<Entry> entries;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto &item : std::filesystem::directory_iterator("/sys/class/net", error)) {
        const std::string name = item.path().filename().string();
        if (name == "lo")
            continue;
        Entry entry;
        entry.name = name;
        entry.mac = readFirstLine(item.path() / "address");
        if (const auto route = routes.find(name); route != routes.end()) {
            entry.gateway = route->second.gateway;
            entry.hasRoute = true;
            entry.metric = route->second.metric;
        }
        entries.push_back(entry);
    }
    // Interfaces with a default route come first, then lower metrics, then names. hasRoute is
    // compared separately because a metric of 0 is also what entries without a route carry.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.hasRoute != b.hasRoute)
            return a.hasRoute;
        if (a.metric != b.metric)
            return a.metric < b.metric;
        return a.name < b.name;
    });
    std::string list;
    for (const Entry &entry : entries) {
        if (!list.empty())
            list += '|';
        // Without a gateway the middle field is empty, leaving two underscores in a row: "eth1__"
        // and then the MAC address.
        list += entry.name + '_' + entry.gateway + '_' + entry.mac;
    }
    return list;
}

// Keeps two calls from replacing lastList at the same time.
std::mutex listMutex;
std::string lastList;

} // namespace

// The text stays valid until the next call; the caller copies it and never frees it.
extern "C" __attribute__((visibility("default"))) const char *get_interfaces_gateway_mac() {
    std::lock_guard lock(listMutex);
    // Stored in a global because the returned pointer refers to its characters and must outlive
    // this call.
    lastList = buildList();
    return lastList.c_str();
}
