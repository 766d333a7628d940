#pragma once

#include "app/api/models/records.h"
#include "app/frame/pagecontroller.h"
#include "app/frame/reactive.h"
#include "app/pages/locations/acceleratedapplistmodel.h"

#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

namespace app::locationpages {

struct AppOptimizationState {
    QList<AcceleratedApp> apps;
    Reactive<bool> loading{false};
    // Shown under the skeleton while loading.
    QList<AcceleratedApp> placeholders = placeholderApps();

    [[nodiscard]] static QList<AcceleratedApp> placeholderApps();
};

// The accelerated applications ("/appOptimization"): the backend's list with one switch per
// application. A switch shows only what the backend answers after a change.
class AppOptimizationController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the page's binding")
    // The rows of the list, and the placeholder rows shown under the skeleton while loading.
    Q_PROPERTY(AcceleratedAppListModel *apps READ apps CONSTANT)
    Q_PROPERTY(AcceleratedAppListModel *placeholders READ placeholders CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    explicit AppOptimizationController(QObject *parent = nullptr);

    void onReady() override;

    [[nodiscard]] const AppOptimizationState &state() const { return m_state; }
    [[nodiscard]] AcceleratedAppListModel *apps() const { return m_apps; }
    [[nodiscard]] AcceleratedAppListModel *placeholders() const { return m_placeholders; }
    [[nodiscard]] bool loading() const { return m_state.loading.value(); }

    QCoro::Task<> loadAcceleratedApps();
    // One change posted, then the list reloaded whatever the answer, under the loading overlay.
    // An application without an id cannot be changed.
    QCoro::Task<> setAppAccelerated(int index, bool accelerated);
    Q_INVOKABLE void switchMoved(int index, bool accelerated);

Q_SIGNALS:
    void loadingChanged();

private:
    void publishApps(QList<AcceleratedApp> apps);

    AppOptimizationState m_state;
    AcceleratedAppListModel *m_apps;
    AcceleratedAppListModel *m_placeholders;
};

} // namespace app::locationpages
