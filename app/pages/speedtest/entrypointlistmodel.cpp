/*
 * Feeds entry points to a QML view as a flat list, read by row and named role; new contents
 * replace the whole list through a model reset.
 */
#include "app/pages/speedtest/entrypointlistmodel.h"

namespace app::pages::speedtest {

int EntryPointListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant EntryPointListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    const PickUpPoint &point = m_points.at(index.row());
    switch (role) {
    case CountryRole:
        return point.country.value_or(QString());
    case CityRole:
        return point.city.value_or(QString());
    default:
        return {};
    }
}

QHash<int, QByteArray> EntryPointListModel::roleNames() const {
    return {{CountryRole, "country"}, {CityRole, "city"}};
}

void EntryPointListModel::setEntryPoints(QList<PickUpPoint> points) {
    // Taken before the move, so that countChanged fires only on a different size: 3 points
    // replaced by 3 others reset the view but leave count bindings alone.
    const int before = count();
    beginResetModel();
    m_points = std::move(points);
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
}

} // namespace app::pages::speedtest
