#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace app {

// The application's version text ("2.6.0"), from the build.
QCoro::Task<QString> appVersion();
// The build number of the package information; a build text that is not an integer throws.
QCoro::Task<int> getBuildNumber();

} // namespace app
