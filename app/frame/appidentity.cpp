/*
 * Tells which build of the app runs and on what machine, from WMI queries and build-time macros.
 * The operating system's version and the board maker go through one query helper and are kept in
 * function-local statics, which the plain functions fill and the coroutines merely wrap. None of
 * the coroutines awaits anything, so a query blocks its caller.
 */
#include "app/frame/appidentity.h"

#include "platform/wmi.h"

#include <stdexcept>

namespace app {

namespace {

QString firstPropertyOrNull(const QString &query, const QString &property) {
    QVariantList values;
    const auto wmi = platform::createWmi();
    // A failed query and an empty result both give the text "null". That text is not empty, so the
    // keeping callers hold on to it and do not ask again.
    if (wmi->execQuery(query, property, &values) < 0 || values.isEmpty())
        return QStringLiteral("null");
    return values.first().toString();
}

QString &keptOsVersion() {
    static QString text;
    return text;
}

QString &keptDeviceName() {
    static QString text;
    return text;
}

} // namespace

QString readOsVersion() {
    return firstPropertyOrNull(QStringLiteral("select * from Win32_OperatingSystem"),
                               QStringLiteral("Version"));
}

QString readDeviceName() {
    return firstPropertyOrNull(QStringLiteral("SELECT * FROM Win32_BaseBoard"),
                               QStringLiteral("Manufacturer"));
}

QString deviceOsLabelText() {
    if (keptOsVersion().isEmpty())
        keptOsVersion() = readOsVersion();
    return QStringLiteral("windows_") + keptOsVersion();
}

QString cachedDeviceNameText() {
    if (keptDeviceName().isEmpty())
        keptDeviceName() = readDeviceName();
    return keptDeviceName();
}

QCoro::Task<QString> deviceOsLabel() {
    co_return deviceOsLabelText();
}

QCoro::Task<QString> getSystemVersion() {
    co_return readOsVersion();
}

QCoro::Task<QString> cachedDeviceName() {
    co_return cachedDeviceNameText();
}

QCoro::Task<QString> appVersion() {
    co_return QStringLiteral(PLIMOX_APP_VERSION);
}

QCoro::Task<int> getBuildNumber() {
    bool ok = false;
    const int number = QStringLiteral(PLIMOX_APP_BUILD_NUMBER).toInt(&ok);
    if (!ok)
        throw std::runtime_error("the build number is not an integer");
    co_return number;
}

} // namespace app
