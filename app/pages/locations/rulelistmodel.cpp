/*
 * Keeps the rules for a flat list view and turns a row into a small map on request; new contents
 * arrive through setRules() as a full reset.
 */
#include "app/pages/locations/rulelistmodel.h"

#include <QVariantMap>

namespace app::locationpages {

int RuleListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant RuleListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count() || role != RuleRole)
        return {};
    const CustomRule &rule = m_rules.at(index.row());
    QVariantMap map;
    map.insert(QStringLiteral("ruleType"), rule.ruleType.value_or(QString()));
    map.insert(QStringLiteral("city"), rule.city.value_or(QString()));
    map.insert(QStringLiteral("description"), rule.description.value_or(QString()));
    return map;
}

QHash<int, QByteArray> RuleListModel::roleNames() const {
    return {{RuleRole, "rule"}};
}

void RuleListModel::setRules(QList<CustomRule> rules) {
    // Taken before the swap: reordering three rules resets the rows but emits no countChanged(),
    // as the size is still three.
    const int before = count();
    beginResetModel();
    m_rules = std::move(rules);
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
}

} // namespace app::locationpages
