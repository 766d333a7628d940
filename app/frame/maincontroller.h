#pragma once

#include "app/frame/pagecontroller.h"
#include "app/frame/reactive.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace app {

// The state of the main shell: the selected tab, which survives pages pushed above the shell.
class MainState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by MainController")
    Q_PROPERTY(int tabIndex READ tabIndex WRITE setTabIndex NOTIFY tabIndexChanged)

public:
    explicit MainState(QObject *parent = nullptr);

    [[nodiscard]] Reactive<int> &tabIndexValue() { return m_tabIndex; }
    [[nodiscard]] int tabIndex() const { return m_tabIndex.value(); }
    void setTabIndex(int index) { m_tabIndex = index; }

Q_SIGNALS:
    void tabIndexChanged();

private:
    Reactive<int> m_tabIndex{0};
};

// The controller of "/main", created while the first route is built; lives as long as the app.
class MainController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the main binding")
    Q_PROPERTY(app::MainState *state READ state CONSTANT)

public:
    explicit MainController(QObject *parent = nullptr);

    [[nodiscard]] MainState *state() const { return m_state; }

    // The shell's tab tap: the settings tab refreshes the account data when signed in.
    Q_INVOKABLE void selectTab(int index);
    // The page of a tab (0 home, 1 settings); empty until its feature registers it.
    Q_INVOKABLE QUrl tabPage(int index) const;
    static void setTabPage(int index, QUrl page);

    void onInit() override;
    void onReady() override;

private:
    MainState *m_state;
};

// Registers MainController lazily.
void mainBinding();

// The frame's own routes ("/main"); the features add theirs with Navigator::addRoute.
void registerFrameRoutes();

} // namespace app
