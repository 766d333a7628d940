#pragma once

#include "app/frame/pagecontroller.h"
#include "app/frame/reactive.h"
#include "app/locations/exitlocations.h"
#include "app/pages/locations/locationlistmodel.h"

#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>

namespace app::locationpages {

// What the location tab shows. Both indices -1 mark the smart row; otherwise they point into
// `groups`, never outside it.
struct LocationTabState {
    Reactive<int> groupIndex{-1};
    Reactive<int> itemIndex{-1};
    QList<locations::LocationGroup> groups;
    Reactive<bool> loading{false};
    // Shown under the skeleton while loading.
    QList<locations::LocationGroup> placeholders = placeholderGroups();

    [[nodiscard]] static QList<locations::LocationGroup> placeholderGroups();
};

// The location tab of the connect-mode page ("off point list"): the exit locations in their
// groups, the smart row, the selection and its confirmation.
class LocationTabController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the connect-mode page's binding")
    Q_PROPERTY(int groupIndex READ groupIndex NOTIFY selectionChanged)
    Q_PROPERTY(int itemIndex READ itemIndex NOTIFY selectionChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // The rows of the groups, and the placeholder rows shown under the skeleton while loading.
    Q_PROPERTY(LocationListModel *locations READ locations CONSTANT)
    Q_PROPERTY(LocationListModel *placeholders READ placeholders CONSTANT)
    Q_PROPERTY(bool canConfirm READ canConfirm NOTIFY shownGroupsChanged)

public:
    explicit LocationTabController(QObject *parent = nullptr);

    void onInit() override;
    void onReady() override;

    [[nodiscard]] const LocationTabState &state() const { return m_state; }
    [[nodiscard]] int groupIndex() const { return m_state.groupIndex.value(); }
    [[nodiscard]] int itemIndex() const { return m_state.itemIndex.value(); }
    [[nodiscard]] bool loading() const { return m_state.loading.value(); }
    [[nodiscard]] LocationListModel *locations() const { return m_locations; }
    [[nodiscard]] LocationListModel *placeholders() const { return m_placeholders; }
    [[nodiscard]] bool canConfirm() const { return !m_state.groups.isEmpty(); }

    // Loads the list (both refresh flags equal to `force`) and publishes its groups.
    QCoro::Task<> reloadLocationGroups(bool force);
    // The groups of the online locations, with the selection kept or restored. Without any
    // online location nothing is grouped, so the stored recent list survives a failed fetch.
    void applyLocationGroups(const QList<DropOffPoint> &list);

    // The refresh icon: the list empties at once, then a forced reload.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void selectSmartRow();
    Q_INVOKABLE void selectLocation(int groupIndex, int itemIndex);
    Q_INVOKABLE void confirmLocationSelection();

Q_SIGNALS:
    void selectionChanged();
    void loadingChanged();
    void shownGroupsChanged();

private:
    // Groups `list` off the loop and publishes it unless a later load or list came meanwhile.
    QCoro::Task<> showLocations(QList<DropOffPoint> list, int generation);
    void onListKept();
    // Stores the confirmed choice, then closes the page with its mode; a choice that could not be
    // stored leaves the page open on the stored one.
    QCoro::Task<> storeChoice(std::optional<DropOffPoint> location);
    void setSelection(int group, int item);
    // The groups with the recent list stored back and the selection kept or restored.
    void publishGrouping(std::optional<locations::LocationGrouping> grouping);
    void publishGroups(QList<locations::LocationGroup> groups);
    [[nodiscard]] std::optional<DropOffPoint> selectedRecord() const;

    LocationTabState m_state;
    LocationListModel *m_locations;
    LocationListModel *m_placeholders;
    // What the user tapped on this page, where it stood; no record for the smart row.
    struct Mark {
        int group;
        int item;
        std::optional<DropOffPoint> record;
    };
    std::optional<Mark> m_marked;
    int m_loadGeneration = 0;
    bool m_storing = false;
};

} // namespace app::locationpages
