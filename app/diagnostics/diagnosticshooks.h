#pragma once

#include "app/diagnostics/networkchecks.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace app::diagnostics {

// What these services need of the layers beside them, filled once at start-up. Until then the
// identity answers come from Qt's view of the machine and a toast shows nothing.
struct DiagnosticsHooks {
    // The toast of the dialog service.
    std::function<void(const QString &text)> showToast;
    // The client identity: cachedDeviceName, deviceOsLabel ("windows_" + version) and
    // getSystemVersion.
    std::function<QString()> deviceName;
    std::function<QString()> deviceOsLabel;
    std::function<QString()> systemVersion;
    // The names of the machine's network interfaces, in the system's order.
    std::function<QStringList()> networkInterfaceNames;
    // The resolver of the DNS check, called on its worker thread; the system resolver unless set.
    std::function<HostLookup(const QString &host)> resolveHost;
};

[[nodiscard]] DiagnosticsHooks &diagnosticsHooks();

void showToast(const QString &text);
[[nodiscard]] QString deviceName();
[[nodiscard]] QString deviceOsLabel();
[[nodiscard]] QString systemVersion();
[[nodiscard]] QStringList networkInterfaceNames();

} // namespace app::diagnostics
