#include "platform/fileversion.h"

#include <QFile>

#include <array>
#include <cstring>

namespace platform {

namespace {

// The pattern is assembled at run time so that this code's own constants never look like a
// version record to the scan of a program that links it.
QByteArray recordPattern() {
    volatile std::uint32_t mask = 0x5A5A5A5A;
    const std::array<std::uint32_t, 2> words{FixedFileInfoSignature ^ 0x5A5A5A5A ^ mask,
                                             FixedFileInfoStrucVersion ^ 0x5A5A5A5A ^ mask};
    return QByteArray(reinterpret_cast<const char *>(words.data()), sizeof(words));
}

QByteArray readRecord(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pattern = recordPattern();
    constexpr qint64 chunk = 1 << 20;
    QByteArray window;
    while (!file.atEnd()) {
        window += file.read(chunk);
        const qsizetype at = window.indexOf(pattern);
        if (at >= 0) {
            if (window.size() - at < qsizetype(sizeof(FixedFileInfo)))
                window += file.read(sizeof(FixedFileInfo));
            const QByteArray record = window.mid(at, sizeof(FixedFileInfo));
            return record.size() == qsizetype(sizeof(FixedFileInfo)) ? record : QByteArray();
        }
        // Keep the tail so that a record cut by the chunk border is still found.
        const qsizetype keep = pattern.size() - 1;
        window = window.right(keep);
    }
    return {};
}

} // namespace

std::uint32_t getFileVersionInfoSize(const QString &path) {
    return readRecord(path).isEmpty() ? 0 : sizeof(FixedFileInfo);
}

bool getFileVersionInfo(const QString &path, std::uint32_t size, QByteArray *data) {
    if (data == nullptr || size < sizeof(FixedFileInfo))
        return false;
    const QByteArray record = readRecord(path);
    if (record.isEmpty())
        return false;
    *data = record;
    return true;
}

bool verQueryRootValue(const QByteArray &data, FixedFileInfo *info) {
    if (info == nullptr || data.size() < qsizetype(sizeof(FixedFileInfo)))
        return false;
    FixedFileInfo record;
    std::memcpy(&record, data.constData(), sizeof(record));
    if (record.signature != FixedFileInfoSignature)
        return false;
    *info = record;
    return true;
}

} // namespace platform
