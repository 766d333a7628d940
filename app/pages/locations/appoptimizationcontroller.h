#pragma once

#include "app/api/models/records.h"
#include "app/frame/pagecontroller.h"
#include "app/frame/reactive.h"

#include <QVariantList>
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
    // [{name, remark, accelerated, switchable}]: the placeholders while loading, else the list.
    Q_PROPERTY(QVariantList shownApps READ shownApps NOTIFY appsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY appsChanged)

public:
    explicit AppOptimizationController(QObject *parent = nullptr);

    void onReady() override;

    [[nodiscard]] const AppOptimizationState &state() const { return m_state; }
    [[nodiscard]] QVariantList shownApps() const;
    [[nodiscard]] bool loading() const { return m_state.loading.value(); }

    QCoro::Task<> loadAcceleratedApps();
    // One change posted, then the list reloaded whatever the answer, under the loading overlay.
    // An application without an id cannot be changed.
    QCoro::Task<> setAppAccelerated(int index, bool accelerated);
    Q_INVOKABLE void switchMoved(int index, bool accelerated);

Q_SIGNALS:
    void appsChanged();

private:
    void publishApps(QList<AcceleratedApp> apps);

    AppOptimizationState m_state;
};

} // namespace app::locationpages
