// The stand-in of the vendor's service-creation library: registers a service with this machine's
// service manager.

#include "platform/servicemanager.h"

#include <QString>

#include <cstdint>

namespace {

// Maps null to a null QString, so the caller's isEmpty() test covers null and empty alike. Other
// text must be zero-terminated, since no length is passed.
QString fromWide(const char16_t *text) {
    return text == nullptr ? QString() : QString::fromUtf16(text);
}

} // namespace

extern "C" __attribute__((visibility("default"))) std::uint8_t
createService(const char16_t *serviceName, const char16_t *displayName,
              const char16_t *binaryPath) {
    const QString name = fromWide(serviceName);
    const QString path = fromWide(binaryPath);
    // The display name is not checked: null reaches the manager as an empty string.
    if (name.isEmpty() || path.isEmpty())
        return 0;
    const auto manager = platform::createServiceManager();
    const platform::ScHandle scm =
        manager->openSCManager(platform::ServiceAccess::ScManagerAllAccess);
    if (scm == 0)
        return 0;
    const platform::ScHandle service = manager->createService(
        scm, name, fromWide(displayName), platform::ServiceAccess::ServiceAllAccess, path);
    if (service != 0)
        manager->closeServiceHandle(service);
    // Runs whether or not creation succeeded, so the manager handle is released on both paths.
    manager->closeServiceHandle(scm);
    // Only the handle's value is compared here, so having closed it does not matter.
    return service != 0 ? 1 : 0;
}
