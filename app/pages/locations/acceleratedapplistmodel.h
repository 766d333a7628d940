#pragma once

#include "app/api/models/records.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace app::locationpages {

// The rows of the application-optimization page, in backend order. A row's texts are read only
// when the view makes its row for it.
class AcceleratedAppListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the application-optimization page")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        RemarkRole,
        AcceleratedRole,
        // An application without an id cannot be changed.
        SwitchableRole,
    };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // A list of the same length replaces the rows in place, so a reload after a switch leaves
    // the view where the user scrolled it.
    void setApps(QList<AcceleratedApp> apps);
    [[nodiscard]] const QList<AcceleratedApp> &apps() const { return m_apps; }
    [[nodiscard]] int count() const { return int(m_apps.size()); }

Q_SIGNALS:
    void countChanged();

private:
    QList<AcceleratedApp> m_apps;
};

} // namespace app::locationpages
