// Stands in for the interface library in the core tests: it answers the list the test puts in
// LOKARA_STUB_LIST, so a test can give the machine any interfaces it needs.
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) const char *get_interfaces_gateway_mac() {
    const char *list = std::getenv("LOKARA_STUB_LIST");
    return list ? list : "";
}
