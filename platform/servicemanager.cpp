/*
 * Answers failure for the calls a manager need not implement; lastError is a fixed code that
 * records nothing, so a manager that tracks real errors overrides it too.
 */
#include "platform/servicemanager.h"

namespace platform {

ScHandle ServiceManager::createService(ScHandle, const QString &, const QString &, std::uint32_t,
                                       const QString &) {
    return 0;
}

bool ServiceManager::startService(ScHandle) {
    return false;
}

bool ServiceManager::controlService(ScHandle, std::uint32_t, ServiceStatus *) {
    return false;
}

bool ServiceManager::deleteService(ScHandle) {
    return false;
}

std::uint32_t ServiceManager::lastError() const {
    return ServiceError::InvalidHandle;
}

} // namespace platform
