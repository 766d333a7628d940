#pragma once

#include "app/api/models/records.h"

#include <QAbstractListModel>
#include <QList>

#include <optional>

namespace app::locations {

// The exit locations a drop-down offers, one row each with the name it shows (the view's text
// role "name"). A row's name is made only when its item is drawn, so the list of tens of thousands
// costs no more to show than the items in sight, and setting it is one reset.
class LocationChoiceModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1 };
    using Namer = QString (*)(const DropOffPoint &);

    explicit LocationChoiceModel(Namer namer, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void setLocations(QList<DropOffPoint> locations);
    [[nodiscard]] const QList<DropOffPoint> &locations() const { return m_locations; }
    [[nodiscard]] std::optional<DropOffPoint> at(int row) const;
    [[nodiscard]] int count() const { return int(m_locations.size()); }
    // The name of that row; empty outside the list.
    [[nodiscard]] Q_INVOKABLE QString nameAt(int row) const;

Q_SIGNALS:
    void countChanged();

private:
    Namer m_namer;
    QList<DropOffPoint> m_locations;
};

} // namespace app::locations
