#pragma once

#include "app/frame/appenums.h"
#include "app/frame/pagecontroller.h"
#include "app/frame/reactive.h"
#include "app/locations/customrules.h"
#include "app/pages/locations/rulelistmodel.h"

#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

namespace app::locationpages {

// What the rules tab shows: the working list (copies of the fetched rules, edited in place until
// saved), whether it loads and whether it is being edited.
struct RulesTabState {
    QList<CustomRule> rules;
    Reactive<bool> loading{false};
    Reactive<StrategyPageState> pageState{StrategyPageState::normal};
    // Shown under the skeleton while loading.
    QList<CustomRule> placeholders = placeholderRules();

    [[nodiscard]] static QList<CustomRule> placeholderRules();
};

// The rules tab of the connect-mode page ("strategy list"): the account's custom rules, their
// editing, saving and the choice of the rule-based mode.
class RulesTabController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the connect-mode page's binding")
    // The working list, and the placeholder rows shown under the skeleton while loading.
    Q_PROPERTY(RuleListModel *rules READ rules CONSTANT)
    Q_PROPERTY(RuleListModel *placeholders READ placeholders CONSTANT)
    Q_PROPERTY(int ruleCount READ ruleCount NOTIFY rulesChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool editing READ editing NOTIFY pageStateChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    // False until a fetch has succeeded: the list is unknown and nothing may be changed over it.
    Q_PROPERTY(bool rulesKnown READ rulesKnown NOTIFY rulesChanged)

public:
    // The rules shown are those whose exit location is online in `locations`' list.
    explicit RulesTabController(locations::CustomRuleSync::LocationSource locations = {},
                                QObject *parent = nullptr);

    void onInit() override;

    [[nodiscard]] const RulesTabState &state() const { return m_state; }
    [[nodiscard]] const locations::CustomRuleSync &sync() const { return m_sync; }
    [[nodiscard]] RuleListModel *rules() const { return m_rules; }
    [[nodiscard]] RuleListModel *placeholders() const { return m_placeholders; }
    [[nodiscard]] int ruleCount() const { return int(m_state.rules.size()); }
    [[nodiscard]] bool loading() const { return m_state.loading.value(); }
    [[nodiscard]] bool editing() const {
        return m_state.pageState.value() == StrategyPageState::edit;
    }
    [[nodiscard]] bool signedIn() const;
    [[nodiscard]] bool rulesKnown() const { return m_sync.isKnown(); }

    // The local cache migrated, then the rules fetched. A load that finds one running does
    // nothing, so the cache is never posted twice.
    QCoro::Task<> loadCustomRules();
    QCoro::Task<> fetchCustomRules();
    // Whether the editor is open (a second tap on add opens none).
    [[nodiscard]] bool isEditorOpen() const { return m_editorOpen; }

    // A tap on the rules tab: the rules again, unless they are being edited or loaded.
    Q_INVOKABLE void reloadOnTabTap();
    Q_INVOKABLE void enterRuleEditMode();
    // A tap on a rule while editing.
    Q_INVOKABLE void editRuleAt(int index);
    Q_INVOKABLE void addNewRule();
    // The editor for the rule at `index`, or for a new rule with -1.
    QCoro::Task<> openRuleEditor(int index);

    void addRule(CustomRule rule);
    void replaceRule(int index, CustomRule rule);
    void removeRule(int index);
    // Positions before the move: the rule at `from` is inserted at `to`, then taken from its old
    // place, so a move downwards lands at to - 1.
    void reorderRules(int from, int to);
    // A drag that ended with the rule at `finalIndex`.
    Q_INVOKABLE void moveRule(int from, int finalIndex);

    Q_INVOKABLE void applyAllRules();
    QCoro::Task<> saveAllRules();
    Q_INVOKABLE void cancelRuleEdits();
    Q_INVOKABLE void chooseRulesMode();

Q_SIGNALS:
    void rulesChanged();
    void loadingChanged();
    void pageStateChanged();
    void signedInChanged();

private:
    void publishRules(QList<CustomRule> rules);
    QCoro::Task<> storeRulesMode();

    RulesTabState m_state;
    locations::CustomRuleSync m_sync;
    RuleListModel *m_rules;
    RuleListModel *m_placeholders;
    bool m_editorOpen = false;
};

} // namespace app::locationpages
