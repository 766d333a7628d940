/*
 * Holds the input of one rule dialog from opening to saving. The constructor fills the location
 * model and, for an existing rule, copies its type, text and location into the input; the setters
 * then take changes from the view and announce them through one shared signal. save() validates
 * the input and hands the result to a callback, so setActions() has to run before the user can
 * save or delete.
 */
#include "app/pages/locations/ruleeditorcontroller.h"

#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/locations/customrules.h"

namespace app::locationpages {

namespace {

// setRuleTypeIndex() looks a row up here while ruleTypeIndex() returns the enum's integer value,
// so this order has to match the enum values or the view would show another type than the one
// picked.
constexpr std::array ruleTypes{RuleType::domain, RuleType::domainKeyword, RuleType::ip};

QString cityOf(const DropOffPoint &location) {
    return location.city.value_or(QString());
}

} // namespace

RuleEditorController::RuleEditorController(QList<DropOffPoint> offered,
                                           std::optional<CustomRule> editing, QObject *parent)
    : QObject(parent), m_locations(new locations::LocationChoiceModel(&cityOf, this)),
      m_editing(std::move(editing)) {
    m_locations->setLocations(std::move(offered));
    const QList<DropOffPoint> &offeredLocations = m_locations->locations();
    m_locationIndex = offeredLocations.isEmpty() ? -1 : 0;
    if (!m_editing)
        return;
    m_ruleType = locations::ruleTypeFromText(m_editing->ruleType.value_or(QString()))
                     .value_or(RuleType::domain);
    m_text = m_editing->description.value_or(QString());
    // The first location whose code equals the rule's accelerateZone wins; a rule without a zone,
    // or with one that is not offered, keeps the index set above.
    for (int i = 0; i < offeredLocations.size(); ++i) {
        if (m_editing->accelerateZone &&
            offeredLocations.at(i).QNodeCode == m_editing->accelerateZone) {
            m_locationIndex = i;
            break;
        }
    }
}

QStringList RuleEditorController::ruleTypeNames() const {
    QStringList names;
    for (const RuleType type : ruleTypes)
        names.append(locations::ruleTypeText(type));
    return names;
}

QString RuleEditorController::hintKey() const {
    return locations::ruleTypeHintKey(m_ruleType);
}

std::optional<DropOffPoint> RuleEditorController::selectedLocation() const {
    return m_locations->at(m_locationIndex);
}

void RuleEditorController::setRuleTypeIndex(int index) {
    if (index < 0 || index >= int(ruleTypes.size()) || ruleTypes.at(index) == m_ruleType)
        return;
    m_ruleType = ruleTypes.at(index);
    Q_EMIT inputChanged();
}

void RuleEditorController::setLocationIndex(int index) {
    if (index < 0 || index >= m_locations->count() || index == m_locationIndex)
        return;
    m_locationIndex = index;
    Q_EMIT inputChanged();
}

void RuleEditorController::setText(const QString &text) {
    // An equal text emits nothing, so a view that writes back the value it has just read does not
    // start another round of updates.
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT inputChanged();
}

void RuleEditorController::setActions(std::function<void(CustomRule)> saved,
                                      std::function<void()> removed) {
    m_saved = std::move(saved);
    m_removed = std::move(removed);
}

void RuleEditorController::save() {
    std::optional<CustomRule> rule =
        locations::validateRuleInput(m_ruleType, m_text, selectedLocation());
    if (!rule)
        return;
    if (m_saved)
        m_saved(std::move(*rule));
    close();
}

void RuleEditorController::remove() {
    // A new rule has nothing in the list to delete, so for it this only closes the editor.
    if (m_editing && m_removed)
        m_removed();
    close();
}

void RuleEditorController::close() {
    startDetached(DialogHelper::dismissDialog(QString::fromLatin1(dialogTag)),
                  QStringLiteral("dismissDialog"));
}

} // namespace app::locationpages
