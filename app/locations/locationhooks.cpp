/*
 * Keeps one process-wide set of hooks, created on first use, and wraps two of them with what
 * happens while they are unset.
 */
#include "app/locations/locationhooks.h"

#include <QSysInfo>

namespace app::locations {

LocationHooks &locationHooks() {
    static LocationHooks hooks;
    return hooks;
}

void showToast(const QString &text) {
    if (const auto &toast = locationHooks().showToast)
        toast(text);
}

QString deviceName() {
    if (const auto &name = locationHooks().deviceName)
        return name();
    return QSysInfo::machineHostName();
}

} // namespace app::locations
