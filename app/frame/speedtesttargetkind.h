#pragma once

#include <QHashFunctions>
#include <QString>

namespace app {

// What the acceleration speed test measures: an exit location or a URL.
class SpeedTestTargetKind {
public:
    static SpeedTestTargetKind location() {
        return SpeedTestTargetKind(QStringLiteral("location"));
    }
    static SpeedTestTargetKind url() { return SpeedTestTargetKind(QStringLiteral("url")); }

    [[nodiscard]] const QString &kind() const { return m_kind; }

    bool operator==(const SpeedTestTargetKind &) const = default;
    friend size_t qHash(const SpeedTestTargetKind &value, size_t seed = 0) {
        return qHash(value.m_kind, seed);
    }

private:
    explicit SpeedTestTargetKind(QString kind) : m_kind(std::move(kind)) {}
    QString m_kind;
};

} // namespace app
