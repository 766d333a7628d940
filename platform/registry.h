#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace platform {

// Opaque registry key handle; the predefined roots are fixed values as on Windows.
using RegKey = std::uintptr_t;

namespace RegistryRoot {
inline constexpr RegKey CurrentUser = 0x80000001;
} // namespace RegistryRoot

namespace RegistryAccess {
inline constexpr std::uint32_t Read = 0x20019;
inline constexpr std::uint32_t AllAccess = 0xF003F;
} // namespace RegistryAccess

namespace RegistryType {
inline constexpr std::uint32_t Sz = 1;
inline constexpr std::uint32_t Dword = 4;
} // namespace RegistryType

namespace RegistryStatus {
inline constexpr std::int32_t Success = 0;
inline constexpr std::int32_t FileNotFound = 2;
inline constexpr std::int32_t AccessDenied = 5;
inline constexpr std::int32_t InvalidHandle = 6;
inline constexpr std::int32_t InvalidParameter = 87;
} // namespace RegistryStatus

// The registry functions answer a status, Success (0) or a system error code.
class Registry {
public:
    virtual ~Registry() = default;

    virtual std::int32_t regOpenKeyEx(RegKey root, const QString &subKey, std::uint32_t access,
                                      RegKey *result) = 0;
    // `data` holds the value's bytes as Windows stores them: a DWORD as 4 little-endian bytes, a
    // string as UTF-16 with its terminating zero.
    virtual std::int32_t regSetValueEx(RegKey key, const QString &valueName, std::uint32_t type,
                                       const QByteArray &data) = 0;
    virtual std::int32_t regQueryValueEx(RegKey key, const QString &valueName, std::uint32_t *type,
                                         QByteArray *data) = 0;
    virtual std::int32_t regCloseKey(RegKey key) = 0;
};

// On this machine the current user's values live in the registry file of the known folder
// UserRegistry; the keys every Windows installation has exist from the start. A value that the
// file cannot take (a full disk) is refused with AccessDenied and the file stays as it was; a file
// that cannot be read is kept aside as damaged, and the values start afresh.
std::unique_ptr<Registry> createRegistry();

} // namespace platform
