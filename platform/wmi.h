#pragma once

#include <QString>
#include <QVariantList>

#include <cstdint>
#include <memory>

namespace platform {

// COM result codes the management queries answer.
namespace WmiResult {
inline constexpr std::int32_t Ok = 0;
inline constexpr std::int32_t NotFound = std::int32_t(0x80041002);
inline constexpr std::int32_t InvalidClass = std::int32_t(0x80041010);
inline constexpr std::int32_t InvalidQuery = std::int32_t(0x80041017);
} // namespace WmiResult

// One management session on the namespace ROOT\CIMV2.
class Wmi {
public:
    virtual ~Wmi() = default;

    // Runs a WQL query and appends the property of every row to `values`, in row order: text
    // properties as QString, ProcessId as an unsigned 32-bit integer. Answers a COM result code,
    // negative on failure.
    virtual std::int32_t execQuery(const QString &wql, const QString &property,
                                   QVariantList *values) = 0;
};

// On this machine the classes the client asks (Win32_ComputerSystemProduct, Win32_OperatingSystem,
// Win32_BaseBoard, Win32_Process) are answered from /etc, /sys and /proc; the query language
// understood is "select * from <class>" with an optional "where Name = '<text>'".
std::unique_ptr<Wmi> createWmi();

} // namespace platform
