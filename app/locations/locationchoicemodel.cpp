/*
 * Serves a flat list of locations to an item view; data() and nameAt() both get their text from
 * the namer, and a row outside the list answers an empty value.
 */
#include "app/locations/locationchoicemodel.h"

namespace app::locations {

LocationChoiceModel::LocationChoiceModel(Namer namer, QObject *parent)
    : QAbstractListModel(parent), m_namer(namer) {}

int LocationChoiceModel::rowCount(const QModelIndex &parent) const {
    // A valid parent is a row, and the rows of a flat list have no children.
    return parent.isValid() ? 0 : count();
}

QVariant LocationChoiceModel::data(const QModelIndex &index, int role) const {
    if (role != NameRole || !index.isValid() || index.row() >= count())
        return {};
    return nameAt(index.row());
}

QHash<int, QByteArray> LocationChoiceModel::roleNames() const {
    return {{NameRole, "name"}};
}

void LocationChoiceModel::setLocations(QList<DropOffPoint> locations) {
    const int before = count();
    beginResetModel();
    m_locations = std::move(locations);
    endResetModel();
    // Emitted after the reset, so a listener reads the new count; a list of equal length only
    // resets.
    if (count() != before)
        Q_EMIT countChanged();
}

std::optional<DropOffPoint> LocationChoiceModel::at(int row) const {
    if (row < 0 || row >= count())
        return std::nullopt;
    return m_locations.at(row);
}

QString LocationChoiceModel::nameAt(int row) const {
    return row >= 0 && row < count() ? m_namer(m_locations.at(row)) : QString();
}

} // namespace app::locations
