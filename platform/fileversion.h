#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace platform {

// The fixed part of a file's version resource.
struct FixedFileInfo {
    std::uint32_t signature = 0;
    std::uint32_t strucVersion = 0;
    std::uint32_t fileVersionMS = 0;
    std::uint32_t fileVersionLS = 0;
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
    std::uint32_t fileFlagsMask = 0;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOS = 0;
    std::uint32_t fileType = 0;
    std::uint32_t fileSubtype = 0;
    std::uint32_t fileDateMS = 0;
    std::uint32_t fileDateLS = 0;
};
static_assert(sizeof(FixedFileInfo) == 52);

inline constexpr std::uint32_t FixedFileInfoSignature = 0xFEEF04BD;
inline constexpr std::uint32_t FixedFileInfoStrucVersion = 0x00010000;

// The size of the file's version resource; 0 when it has none or cannot be read.
std::uint32_t getFileVersionInfoSize(const QString &path);
// Reads the version resource, at most `size` bytes of it.
bool getFileVersionInfo(const QString &path, std::uint32_t size, QByteArray *data);
// The root block ("\") of a version resource that getFileVersionInfo read.
bool verQueryRootValue(const QByteArray &data, FixedFileInfo *info);

// On this machine a program carries its version resource as a FixedFileInfo record in its data;
// this defines one. Use it once per program, at namespace scope.
#define PLIMOX_FILE_VERSION_RECORD(major, minor, patch, build)                                     \
    [[gnu::used]] alignas(4) const ::platform::FixedFileInfo plimoxFileVersionRecord {             \
        ::platform::FixedFileInfoSignature, ::platform::FixedFileInfoStrucVersion,                 \
            (std::uint32_t(major) << 16) | std::uint32_t(minor),                                   \
            (std::uint32_t(patch) << 16) | std::uint32_t(build),                                   \
            (std::uint32_t(major) << 16) | std::uint32_t(minor),                                   \
            (std::uint32_t(patch) << 16) | std::uint32_t(build), 0x3F, 0, 0x40004, 1, 0, 0, 0      \
    }

} // namespace platform
