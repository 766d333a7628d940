/*
 * Loads the accelerated applications when the page is ready and reloads them after each accepted
 * switch change. Both coroutines fetch the list and hand it to publishApps, which keeps the state
 * and the view's model alike. Each checks a guard after waiting, since the controller may be
 * destroyed while it is suspended.
 */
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

AppOptimizationController::AppOptimizationController(QObject *parent)
    : PageController(parent), m_apps(new AcceleratedAppListModel(this)),
      m_placeholders(new AcceleratedAppListModel(this)) {
    // The placeholder model is filled once here and does not depend on any fetch.
    m_placeholders->setApps(m_state.placeholders);
    m_state.loading.listen(this, [this](const bool &) { Q_EMIT loadingChanged(); });
}

void AppOptimizationController::onReady() {
    PageController::onReady();
    startDetached(loadAcceleratedApps(), QStringLiteral("loadAcceleratedApps"));
}

QCoro::Task<> AppOptimizationController::loadAcceleratedApps() {
    const ControllerGuard<AppOptimizationController> guard(this);
    m_state.loading = true;
    const auto apps = co_await locations::fetchAcceleratedApps();
    if (!guard)
        co_return;
    // A fetch without a value shows an empty list, and loading still ends.
    publishApps(apps.value_or(QList<AcceleratedApp>()));
    m_state.loading = false;
}

QCoro::Task<> AppOptimizationController::setAppAccelerated(int index, bool accelerated) {
    // The index comes from the view, so it is checked before use; leaving here shows no overlay
    // and posts nothing.
    if (m_state.loading.value() || index < 0 || index >= m_state.apps.size() ||
        !m_state.apps.at(index).Id)
        co_return;
    // A copy, because a reload can replace the list while this coroutine waits.
    const AcceleratedApp app = m_state.apps.at(index);
    const ControllerGuard<AppOptimizationController> guard(this);
    DialogHelper::showLoadingOverlay();
    writeInfoLog(QStringLiteral("修改应用加速优化：") + app.name.value_or(QString()) +
                 QStringLiteral("----") +
                 (accelerated ? QStringLiteral("true") : QStringLiteral("false")));
    co_await locations::adjustAcceleratedApp(app, accelerated);
    const auto apps = co_await locations::fetchAcceleratedApps();
    // Only publishing needs the controller; the overlay opened above is dismissed even when the
    // page has gone.
    if (guard)
        publishApps(apps.value_or(QList<AcceleratedApp>()));
    co_await DialogHelper::dismissDialog();
}

void AppOptimizationController::switchMoved(int index, bool accelerated) {
    startDetached(setAppAccelerated(index, accelerated), QStringLiteral("setAppAccelerated"));
}

void AppOptimizationController::publishApps(QList<AcceleratedApp> apps) {
    // State and model change together, so a row index from the view finds the same application in
    // the state.
    m_state.apps = std::move(apps);
    m_apps->setApps(m_state.apps);
}

} // namespace app::locationpages
