#pragma once

#include <QObject>

#include <memory>

namespace app {

// Whether the desktop prefers a dark appearance; `changed` follows the desktop's setting.
class SystemAppearance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    [[nodiscard]] virtual bool prefersDark() const = 0;

Q_SIGNALS:
    void changed();
};

// The desktop's own setting (the appearance portal where there is one; light otherwise).
std::unique_ptr<SystemAppearance> createSystemAppearance();

} // namespace app
