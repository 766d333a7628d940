#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace app {

// The application's version text ("2.6.0"), from the build.
QCoro::Task<QString> appVersion();
// The build number of the package information; a build text that is not an integer throws.
QCoro::Task<int> getBuildNumber();

// "windows_" and the operating system's version text, kept once read (read again while the kept
// text is empty).
QCoro::Task<QString> deviceOsLabel();
// The operating system's version text, read anew each time.
QCoro::Task<QString> getSystemVersion();
// The device name sent to the backend (the board maker), kept once read.
QCoro::Task<QString> cachedDeviceName();

// The same answers for callers that cannot wait.
[[nodiscard]] QString deviceOsLabelText();
[[nodiscard]] QString cachedDeviceNameText();
// The Version of the first operating-system record, or "null".
[[nodiscard]] QString readOsVersion();
// The Manufacturer of the first base-board record, or "null".
[[nodiscard]] QString readDeviceName();

} // namespace app
