/*
 * Feeds a flat list of applications to a view, which asks for each field by role. The whole list
 * is swapped through setApps, which either keeps the rows and announces new data or resets the
 * model. A missing optional field reads as empty text or false, so the view gets a value for each
 * of the four roles.
 */
#include "app/pages/locations/acceleratedapplistmodel.h"

namespace app::locationpages {

int AcceleratedAppListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant AcceleratedAppListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const AcceleratedApp &app = m_apps.at(index.row());
    switch (role) {
    case NameRole:
        return app.name.value_or(QString());
    case RemarkRole:
        return app.remark.value_or(QString());
    case AcceleratedRole:
        return app.accelerated.value_or(false);
    case SwitchableRole:
        return app.Id.has_value();
    default:
        return {};
    }
}

QHash<int, QByteArray> AcceleratedAppListModel::roleNames() const {
    return {{NameRole, "name"},
            {RemarkRole, "remark"},
            {AcceleratedRole, "accelerated"},
            {SwitchableRole, "switchable"}};
}

void AcceleratedAppListModel::setApps(QList<AcceleratedApp> apps) {
    // Going from 5 rows to 5 needs no reset or countChanged; an empty list has no first or last
    // index to announce.
    if (apps.size() == m_apps.size()) {
        m_apps = std::move(apps);
        if (!m_apps.isEmpty())
            Q_EMIT dataChanged(index(0), index(count() - 1));
        return;
    }
    beginResetModel();
    m_apps = std::move(apps);
    endResetModel();
    Q_EMIT countChanged();
}

} // namespace app::locationpages
