/*
 * Answers questions about the machine through one process-wide table of hooks, falling back to
 * Qt's own view where a hook is empty.
 */
#include "app/diagnostics/diagnosticshooks.h"

#include <QNetworkInterface>
#include <QSysInfo>

namespace app::diagnostics {

DiagnosticsHooks &diagnosticsHooks() {
    // Built on first use, so filling it does not depend on the order of static initialisation.
    static DiagnosticsHooks hooks;
    return hooks;
}

void showToast(const QString &text) {
    if (const auto &toast = diagnosticsHooks().showToast)
        toast(text);
}

QString deviceName() {
    const auto &hook = diagnosticsHooks().deviceName;
    return hook ? hook() : QSysInfo::machineHostName();
}

QString deviceOsLabel() {
    const auto &hook = diagnosticsHooks().deviceOsLabel;
    return hook ? hook() : QStringLiteral("windows_") + QSysInfo::productVersion();
}

QString systemVersion() {
    const auto &hook = diagnosticsHooks().systemVersion;
    return hook ? hook() : QSysInfo::productVersion();
}

QStringList networkInterfaceNames() {
    // A hook that is set has the last word: even an empty list is returned as it is.
    if (const auto &hook = diagnosticsHooks().networkInterfaceNames)
        return hook();
    QStringList names;
    for (const QNetworkInterface &entry : QNetworkInterface::allInterfaces())
        names.append(entry.name());
    return names;
}

} // namespace app::diagnostics
