#pragma once

#include <QHashFunctions>
#include <QString>

namespace app {

enum class ThemeMode { light, dark, system };

// A theme choice of the dark-mode page: the mode and the two translation keys it shows. Two
// choices are equal when their modes are; the label keys are presentation only.
class ThemeChoice {
public:
    ThemeChoice(ThemeMode mode, QString labelKey, QString secondLabelKey)
        : m_mode(mode), m_labelKey(std::move(labelKey)),
          m_secondLabelKey(std::move(secondLabelKey)) {}

    [[nodiscard]] ThemeMode mode() const { return m_mode; }
    [[nodiscard]] const QString &labelKey() const { return m_labelKey; }
    [[nodiscard]] const QString &secondLabelKey() const { return m_secondLabelKey; }

    friend bool operator==(const ThemeChoice &a, const ThemeChoice &b) {
        return a.m_mode == b.m_mode;
    }
    friend size_t qHash(const ThemeChoice &value, size_t seed = 0) {
        return qHash(static_cast<int>(value.m_mode), seed);
    }

private:
    ThemeMode m_mode;
    QString m_labelKey;
    QString m_secondLabelKey;
};

} // namespace app
