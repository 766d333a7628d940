/*
 * Flattens grouped locations into one list of rows for a sectioned view. setGroups builds a table
 * from row to group and item, and data looks each row up there before reading the location itself.
 * The table and the group names must match the groups, so they are rebuilt together inside a model
 * reset unless the shape is unchanged.
 */
#include "app/pages/locations/locationlistmodel.h"

#include <algorithm>

namespace app::locationpages {

int LocationListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant LocationListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const auto [group, item] = m_rows[std::size_t(index.row())];
    switch (role) {
    case LocationRole:
        // The card's fields are built on request, not stored per row.
        return locations::locationCardFields(m_groups.at(group).items.at(item));
    case SectionRole:
        return QString::number(group);
    case GroupIndexRole:
        return group;
    case ItemIndexRole:
        return item;
    default:
        return {};
    }
}

QHash<int, QByteArray> LocationListModel::roleNames() const {
    return {{LocationRole, "location"},
            {SectionRole, "groupKey"},
            {GroupIndexRole, "groupIndex"},
            {ItemIndexRole, "itemIndex"}};
}

void LocationListModel::setGroups(QList<locations::LocationGroup> groups) {
    // The same groups of the same sizes (the list fetched again): the rows change in place, so
    // the view stays where it was scrolled.
    const bool sameShape =
        std::equal(groups.cbegin(), groups.cend(), m_groups.cbegin(), m_groups.cend(),
                   [](const locations::LocationGroup &next, const locations::LocationGroup &shown) {
                       return next.name == shown.name && next.items.size() == shown.items.size();
                   });
    // Equal names and sizes leave the row table and the name list valid, so only the groups are
    // replaced.
    if (sameShape) {
        m_groups = std::move(groups);
        if (count() > 0)
            Q_EMIT dataChanged(index(0), index(count() - 1));
        return;
    }
    // Taken before the table is cleared, to tell afterwards whether the total changed.
    const int before = count();
    QStringList names;
    names.reserve(groups.size());
    for (const auto &group : std::as_const(groups))
        names.append(group.name);
    const bool renamed = names != m_groupNames;
    beginResetModel();
    m_groups = std::move(groups);
    m_groupNames = std::move(names);
    m_rows.clear();
    // Groups of 2, 0 and 1 items give the rows (0,0), (0,1) and (2,0); an empty group gets no row
    // but keeps its index.
    for (int group = 0; group < m_groups.size(); ++group) {
        for (int item = 0; item < m_groups.at(group).items.size(); ++item)
            m_rows.emplace_back(group, item);
    }
    endResetModel();
    // Sizes 2 and 1 becoming 1 and 2 reset the model, yet the total stays 3 and no count change is
    // signalled.
    if (count() != before)
        Q_EMIT countChanged();
    if (renamed)
        Q_EMIT groupNamesChanged();
}

} // namespace app::locationpages
