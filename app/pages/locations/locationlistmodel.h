#pragma once

#include "app/locations/exitlocations.h"

#include <QAbstractListModel>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <utility>
#include <vector>

namespace app::locationpages {

// The exit locations of the location tab, one row per location card, in group order. The view
// makes a card only for the rows it shows, and a row's fields are read only when its card is made,
// so a list of tens of thousands costs no more to show than the cards on screen.
class LocationListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the location tab")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The names of the groups by index, that is by section key. A heading the view reuses keeps
    // its key when the groups change, so it reads its name from here and follows each change.
    Q_PROPERTY(QStringList groupNames READ groupNames NOTIFY groupNamesChanged)

public:
    enum Role {
        LocationRole = Qt::UserRole + 1,
        // The group's index as text: what the view's sections are keyed by, so that two groups of
        // the same name stay apart.
        SectionRole,
        GroupIndexRole,
        ItemIndexRole,
    };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Groups of the names and sizes shown change their rows in place; any others reset the model.
    void setGroups(QList<locations::LocationGroup> groups);
    [[nodiscard]] const QList<locations::LocationGroup> &groups() const { return m_groups; }
    [[nodiscard]] int count() const { return int(m_rows.size()); }
    [[nodiscard]] const QStringList &groupNames() const { return m_groupNames; }

Q_SIGNALS:
    void countChanged();
    void groupNamesChanged();

private:
    QList<locations::LocationGroup> m_groups;
    QStringList m_groupNames;
    // Row -> (group, item).
    std::vector<std::pair<int, int>> m_rows;
};

} // namespace app::locationpages
