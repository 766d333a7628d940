/*
 * Runs the main shell: its selected tab, the page shown in each tab and its route. Tab pages are
 * held in process-wide slots, so features can register them before a controller exists. The start,
 * ready and settings-tab steps call optional frame hooks, each tested before use.
 */
#include "app/frame/maincontroller.h"

#include "app/frame/controllerregistry.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/routenames.h"
#include "app/frame/sessionstate.h"

namespace app {

namespace {
constexpr int settingsTab = 1;

QUrl &tabPageSlot(int index) {
    static QUrl pages[2];
    // Every index other than the settings tab lands in slot 0, so callers must reject unknown
    // indexes first.
    return pages[index == settingsTab ? 1 : 0];
}
} // namespace

QUrl MainController::tabPage(int index) const {
    return index == 0 || index == settingsTab ? tabPageSlot(index) : QUrl();
}

void MainController::setTabPage(int index, QUrl page) {
    if (index == 0 || index == settingsTab)
        tabPageSlot(index) = std::move(page);
}

MainState::MainState(QObject *parent) : QObject(parent) {
    m_tabIndex.listen(this, [this](int) { Q_EMIT tabIndexChanged(); });
}

MainController::MainController(QObject *parent)
    : BasePageController(parent), m_state(new MainState(this)) {}

void MainController::selectTab(int index) {
    if (index == m_state->tabIndex())
        return;
    // The tab is stored before the hook runs, so the hook already sees the new selection. Tapping
    // the tab that is already open returns above and does not call the hook again.
    m_state->setTabIndex(index);
    if (index == settingsTab && isSignedIn()) {
        if (const auto &opened = frameHooks().settingsTabOpened)
            opened();
    }
}

void MainController::onInit() {
    setName(QStringLiteral("main page"));
    // The start hook runs before the base schedules the ready hook.
    if (const auto &start = frameHooks().mainPageStart)
        start(*this);
    BasePageController::onInit();
}

void MainController::onReady() {
    // The features' ready work comes before the open line of "main page".
    if (const auto &ready = frameHooks().mainPageReady)
        ready(*this);
    BasePageController::onReady();
}

void mainBinding() {
    ControllerRegistry::instance().registerLazily<MainController>(
        [] { return std::make_unique<MainController>(); });
}

void registerFrameRoutes() {
    Navigator::instance().addRoute(
        RouteEntry{QString::fromLatin1(routes::main),
                   mainBinding,
                   {},
                   QUrl(QStringLiteral("qrc:/qt/qml/App/Frame/qml/MainShellPage.qml"))});
}

} // namespace app
