/*
 * Runs the rules tab around a working list in m_state.rules. Loading migrates the local rules,
 * fetches the account's and publishes them; adding, replacing, removing and moving each copy the
 * list, change the copy and pass it to publishRules(), which keeps the state and the view's model
 * equal. Nothing edited is sent until saveAllRules(), and cancelling puts the last fetched list
 * back. The coroutines can outlive the page, so after a wait they check a guard before touching
 * members.
 */
#include "app/pages/locations/rulestabcontroller.h"

#include "app/connection/connectflow.h"
#include "app/connection/connectionstate.h"
#include "app/frame/applogger.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/sessionstate.h"
#include "app/locations/exitlocations.h"
#include "app/pages/locations/ruleeditorcontroller.h"

#include <QQmlEngine>

namespace app::locationpages {

namespace {

const QUrl
    ruleEditorView(QStringLiteral("qrc:/qt/qml/App/Pages/Locations/qml/RuleEditorDialog.qml"));

// Just the connected state counts; while a connection is still being made this returns false.
bool isConnected() {
    return SessionState::instance().connectionState().value().state() == ConnectionState::connected;
}

void refuseWhileConnected() {
    startDetached(DialogHelper::showToast(translateKey(QStringLiteral("pleaseStopConnect"))),
                  QStringLiteral("showToast"));
}

} // namespace

QList<CustomRule> RulesTabState::placeholderRules() {
    CustomRule placeholder;
    placeholder.ruleType = QStringLiteral("ruleType");
    placeholder.city = QStringLiteral("city");
    placeholder.description = QStringLiteral("descriptionData");
    return QList<CustomRule>(4, placeholder);
}

RulesTabController::RulesTabController(locations::CustomRuleSync::LocationSource locations,
                                       QObject *parent)
    : BasePageController(parent), m_sync(std::move(locations)), m_rules(new RuleListModel(this)),
      m_placeholders(new RuleListModel(this)) {
    m_placeholders->setRules(m_state.placeholders);
    // rulesKnown is announced by rulesChanged(), and a load can end without publishRules() when
    // the fetch fails or nobody is signed in, so each change of the flag makes the view read it
    // again.
    m_state.loading.listen(this, [this](const bool &) {
        Q_EMIT loadingChanged();
        Q_EMIT rulesChanged();
    });
    m_state.pageState.listen(this,
                             [this](const StrategyPageState &) { Q_EMIT pageStateChanged(); });
    SessionState::instance().signState().listen(
        this, [this](const SignState &) { Q_EMIT signedInChanged(); });
}

void RulesTabController::onInit() {
    setName(QStringLiteral("strategy list"));
    m_state.pageState = StrategyPageState::normal;
    BasePageController::onInit();
    startDetached(loadCustomRules(), QStringLiteral("loadCustomRules"));
}

bool RulesTabController::signedIn() const {
    return isSignedIn();
}

QCoro::Task<> RulesTabController::loadCustomRules() {
    if (m_state.loading.value())
        co_return;
    // Destroying the page does not stop a suspended coroutine; the guard turns false instead, and
    // members must not be used from then on.
    const ControllerGuard<RulesTabController> guard(this);
    m_state.loading = true;
    try {
        co_await m_sync.migrateLocalRules();
        if (!guard)
            co_return;
        co_await fetchCustomRules();
    } catch (const std::exception &error) {
        // Catching here lets the code below clear the loading flag after a failure; left set, it
        // would make later loads return at once.
        printDebugLog(QStringLiteral("custom rules not loaded: ") +
                      QString::fromUtf8(error.what()));
    }
    if (guard)
        m_state.loading = false;
}

QCoro::Task<> RulesTabController::fetchCustomRules() {
    // Signed out, the working list stays as it is. An exception from the fetch passes through to
    // the caller, where loadCustomRules() logs it.
    if (!isSignedIn())
        co_return;
    const ControllerGuard<RulesTabController> guard(this);
    co_await m_sync.fetchCustomRules();
    if (guard)
        publishRules(m_sync.lastFetched());
}

void RulesTabController::reloadOnTabTap() {
    // A fetch replaces the whole working list, so reloading during an edit would throw away
    // unsaved changes.
    if (editing())
        return;
    startDetached(loadCustomRules(), QStringLiteral("loadCustomRules"));
}

void RulesTabController::enterRuleEditMode() {
    if (isConnected()) {
        refuseWhileConnected();
        return;
    }
    m_state.pageState = StrategyPageState::edit;
}

void RulesTabController::editRuleAt(int index) {
    if (!editing() || index < 0 || index >= m_state.rules.size())
        return;
    if (isConnected()) {
        refuseWhileConnected();
        return;
    }
    startDetached(openRuleEditor(index), QStringLiteral("openRuleEditor"));
}

void RulesTabController::addNewRule() {
    startDetached(openRuleEditor(-1), QStringLiteral("openRuleEditor"));
}

QCoro::Task<> RulesTabController::openRuleEditor(int index) {
    if (m_editorOpen || !m_sync.canChangeRules())
        co_return;
    // Set before the first wait, so a second tap while the locations are still loading is turned
    // away above.
    m_editorOpen = true;
    const ControllerGuard<RulesTabController> guard(this);
    QList<DropOffPoint> offered;
    try {
        // The exclusive lines are not offered.
        offered = co_await locations::onlineLocationsOffLoop(
            co_await locations::loadExitLocations(), true);
    } catch (const std::exception &error) {
        // The editor still opens after a failure, with no locations to choose from.
        printDebugLog(QStringLiteral("exit locations not loaded: ") +
                      QString::fromUtf8(error.what()));
    }
    if (!guard)
        co_return;
    std::optional<CustomRule> editing;
    // The index is checked again because the list may have changed during the wait; one that no
    // longer fits opens the editor for a new rule.
    if (index >= 0 && index < m_state.rules.size())
        editing = m_state.rules.at(index);
    auto *editor = new RuleEditorController(std::move(offered), editing);
    // The editor has no parent. This keeps the QML engine from collecting it, and leaves the
    // deleteLater() after the dialog as the one place that frees it.
    QQmlEngine::setObjectOwnership(editor, QQmlEngine::CppOwnership);
    // The callbacks belong to the editor and may run after the page is gone, hence the weak
    // pointer. They hold the index from opening, which replaceRule() and removeRule() check
    // against the list of that moment.
    const QPointer<RulesTabController> self(this);
    const bool isNew = !editing;
    editor->setActions(
        [self, index, isNew](CustomRule rule) {
            if (!self)
                return;
            if (isNew)
                self->addRule(std::move(rule));
            else
                self->replaceRule(index, std::move(rule));
        },
        [self, index] {
            if (self)
                self->removeRule(index);
        });

    DialogOptions options;
    options.kind = QStringLiteral("custom");
    options.source = ruleEditorView;
    options.properties.insert(QStringLiteral("controller"), QVariant::fromValue<QObject *>(editor));
    options.tag = QString::fromLatin1(RuleEditorController::dialogTag);
    options.closesOnScrimTap = false;
    options.closesOnBack = true;
    // Resumes when the dialog is gone, whether by save, delete, close or back, so the clean-up
    // below serves all of them.
    co_await DialogService::instance().showDialogAndWait(std::move(options));
    // The view may still hold it while it goes.
    editor->deleteLater();
    if (guard)
        m_editorOpen = false;
}

void RulesTabController::addRule(CustomRule rule) {
    QList<CustomRule> rules = m_state.rules;
    rules.append(std::move(rule));
    publishRules(std::move(rules));
    // A rule can be added outside edit mode; switching to it keeps reloadOnTabTap() from replacing
    // the unsaved rule.
    m_state.pageState = StrategyPageState::edit;
}

void RulesTabController::replaceRule(int index, CustomRule rule) {
    if (index < 0 || index >= m_state.rules.size())
        return;
    QList<CustomRule> rules = m_state.rules;
    rules[index] = std::move(rule);
    publishRules(std::move(rules));
}

void RulesTabController::removeRule(int index) {
    if (index < 0 || index >= m_state.rules.size())
        return;
    QList<CustomRule> rules = m_state.rules;
    rules.removeAt(index);
    publishRules(std::move(rules));
}

// `to` may equal the count, which means behind the last rule.
void RulesTabController::reorderRules(int from, int to) {
    const int count = int(m_state.rules.size());
    if (from < 0 || from >= count || to < 0 || to > count)
        return;
    QList<CustomRule> rules = m_state.rules;
    rules.insert(to, rules.at(from));
    // Inserting at or before the old place pushes the original down by one. With A B C D, moving 3
    // to 1 gives A D B C D and removes 4; moving 0 to 3 gives A B C A D and removes 0, leaving B C
    // A D.
    rules.removeAt(from >= to ? from + 1 : from);
    publishRules(std::move(rules));
}

void RulesTabController::moveRule(int from, int finalIndex) {
    if (from == finalIndex)
        return;
    // Turns a final position into an insert position: a drag from 0 to 2 must insert at 3, since
    // taking the rule from row 0 shifts it back to 2.
    reorderRules(from, finalIndex > from ? finalIndex + 1 : finalIndex);
}

void RulesTabController::applyAllRules() {
    startDetached(saveAllRules(), QStringLiteral("applyAllRules"));
}

QCoro::Task<> RulesTabController::saveAllRules() {
    const ControllerGuard<RulesTabController> guard(this);
    DialogHelper::showLoadingOverlay();
    // A copy, so changes to the working list during the wait do not alter what is being saved.
    const QList<CustomRule> shown = m_state.rules;
    bool saved = false;
    try {
        saved = co_await m_sync.saveRules(shown);
    } catch (const std::exception &error) {
        printDebugLog(QStringLiteral("custom rules not saved: ") + QString::fromUtf8(error.what()));
    }
    // Reached after a failure as well and before the guard is checked, otherwise the loading
    // overlay would stay on screen.
    co_await DialogHelper::dismissDialog();
    // A failed save leaves the page in edit mode with the working list intact, so the user can
    // apply it again.
    if (!guard || !saved)
        co_return;
    startDetached(DialogHelper::showToast(translateKey(QStringLiteral("setSuccess"))),
                  QStringLiteral("showToast"));
    m_state.pageState = StrategyPageState::normal;
    startDetached(fetchCustomRules(), QStringLiteral("fetchCustomRules"));
}

void RulesTabController::cancelRuleEdits() {
    const QPointer<RulesTabController> self(this);
    auto close = [] {
        startDetached(DialogHelper::dismissDialog(), QStringLiteral("dismissDialog"));
    };
    DialogHelper::showConfirmDialog(translateKey(QStringLiteral("cancelEditRulesConfirm")), close,
                                    [self, close] {
                                        // The confirm dialog may outlast the page; then there is
                                        // nothing to restore, but it still has to be closed.
                                        if (self) {
                                            self->publishRules(self->m_sync.lastFetched());
                                            self->m_state.pageState = StrategyPageState::normal;
                                        }
                                        close();
                                    });
}

void RulesTabController::chooseRulesMode() {
    // With the kill switch on, the choice is left to its dialog and nothing is stored here.
    if (connection::readKillSwitchChecked()) {
        connection::showKillSwitchModeDialog(ConnectType::strategy);
        return;
    }
    startDetached(storeRulesMode(), QStringLiteral("storeRulesMode"));
}

QCoro::Task<> RulesTabController::storeRulesMode() {
    const ControllerGuard<RulesTabController> guard(this);
    // The mode goes with no selected location; while that cannot be stored the page stays.
    const bool stored = co_await locations::storeLocationChoice(std::nullopt);
    if (guard && stored)
        goBack(int(ConnectType::strategy));
}

void RulesTabController::publishRules(QList<CustomRule> rules) {
    // The state goes first: resetting the model notifies the view at once, and whatever reads
    // ruleCount in response must find the new list.
    m_state.rules = std::move(rules);
    m_rules->setRules(m_state.rules);
    Q_EMIT rulesChanged();
}

} // namespace app::locationpages
