#include "app/frame/appidentity.h"

#include <stdexcept>

namespace app {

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
