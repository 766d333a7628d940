#pragma once

#include "app/api/models/records.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace app::locationpages {

// The rules of the rules tab, one row per rule in the order shown. The one role, "rule", is what a
// rule card shows ({ruleType, city, description}, empty texts where absent); it is formed only
// when the view makes the card.
class RuleListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the rules tab")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        RuleRole = Qt::UserRole + 1,
    };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Always a reset: a list being reordered must be rebuilt in the new order, not only redrawn.
    void setRules(QList<CustomRule> rules);
    [[nodiscard]] const QList<CustomRule> &rules() const { return m_rules; }
    [[nodiscard]] int count() const { return int(m_rules.size()); }

Q_SIGNALS:
    void countChanged();

private:
    QList<CustomRule> m_rules;
};

} // namespace app::locationpages
