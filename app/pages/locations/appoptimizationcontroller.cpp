#include "app/pages/locations/appoptimizationcontroller.h"

#include "app/frame/applogger.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/locations/acceleratedapps.h"

namespace app::locationpages {

QList<AcceleratedApp> AppOptimizationState::placeholderApps() {
    AcceleratedApp placeholder;
    placeholder.Id = QStringLiteral("1");
    placeholder.name = QStringLiteral("nameData");
    placeholder.remark = QStringLiteral("remark");
    placeholder.accelerated = true;
    return QList<AcceleratedApp>(2, placeholder);
}

AppOptimizationController::AppOptimizationController(QObject *parent) : PageController(parent) {
    m_state.loading.listen(this, [this](const bool &) { Q_EMIT appsChanged(); });
}

void AppOptimizationController::onReady() {
    PageController::onReady();
    startDetached(loadAcceleratedApps(), QStringLiteral("loadAcceleratedApps"));
}

QVariantList AppOptimizationController::shownApps() const {
    QVariantList list;
    for (const AcceleratedApp &app :
         m_state.loading.value() ? m_state.placeholders : m_state.apps) {
        QVariantMap map;
        map.insert(QStringLiteral("name"), app.name.value_or(QString()));
        map.insert(QStringLiteral("remark"), app.remark.value_or(QString()));
        map.insert(QStringLiteral("accelerated"), app.accelerated.value_or(false));
        map.insert(QStringLiteral("switchable"), app.Id.has_value());
        list.append(map);
    }
    return list;
}

QCoro::Task<> AppOptimizationController::loadAcceleratedApps() {
    const ControllerGuard<AppOptimizationController> guard(this);
    m_state.loading = true;
    const auto apps = co_await locations::fetchAcceleratedApps();
    if (!guard)
        co_return;
    publishApps(apps.value_or(QList<AcceleratedApp>()));
    m_state.loading = false;
}

QCoro::Task<> AppOptimizationController::setAppAccelerated(int index, bool accelerated) {
    if (m_state.loading.value() || index < 0 || index >= m_state.apps.size() ||
        !m_state.apps.at(index).Id)
        co_return;
    const AcceleratedApp app = m_state.apps.at(index);
    const ControllerGuard<AppOptimizationController> guard(this);
    DialogHelper::showLoadingOverlay();
    writeInfoLog(QStringLiteral("修改应用加速优化：") + app.name.value_or(QString()) +
                 QStringLiteral("----") +
                 (accelerated ? QStringLiteral("true") : QStringLiteral("false")));
    co_await locations::adjustAcceleratedApp(app, accelerated);
    const auto apps = co_await locations::fetchAcceleratedApps();
    if (guard)
        publishApps(apps.value_or(QList<AcceleratedApp>()));
    co_await DialogHelper::dismissDialog();
}

void AppOptimizationController::switchMoved(int index, bool accelerated) {
    startDetached(setAppAccelerated(index, accelerated), QStringLiteral("setAppAccelerated"));
}

void AppOptimizationController::publishApps(QList<AcceleratedApp> apps) {
    m_state.apps = std::move(apps);
    Q_EMIT appsChanged();
}

} // namespace app::locationpages
