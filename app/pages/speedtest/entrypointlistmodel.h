#pragma once

#include "app/api/models/records.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace app::pages::speedtest {

// The entry points of the list page, one tile each with its country and city (empty when
// absent). The view makes tiles only for the rows in sight.
class EntryPointListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the entry-point list")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { CountryRole = Qt::UserRole + 1, CityRole };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void setEntryPoints(QList<PickUpPoint> points);
    [[nodiscard]] const QList<PickUpPoint> &entryPoints() const { return m_points; }
    [[nodiscard]] int count() const { return int(m_points.size()); }

Q_SIGNALS:
    void countChanged();

private:
    QList<PickUpPoint> m_points;
};

} // namespace app::pages::speedtest
