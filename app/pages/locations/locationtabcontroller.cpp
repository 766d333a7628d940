#include "app/pages/locations/locationtabcontroller.h"

#include "app/connection/connectflow.h"
#include "app/connection/connectionhooks.h"
#include "app/connection/connectionstate.h"
#include "app/frame/applogger.h"
#include "app/frame/detachedtask.h"
#include "app/frame/navigator.h"
#include "app/frame/sessionstate.h"
#include "app/frame/workerjob.h"

namespace app::locationpages {

namespace {

using locations::LocationGroup;

bool holds(const QList<LocationGroup> &groups, int group, int item) {
    return group >= 0 && group < groups.size() && item >= 0 && item < groups.at(group).items.size();
}

} // namespace

QList<LocationGroup> LocationTabState::placeholderGroups() {
    DropOffPoint placeholder;
    placeholder.country = QStringLiteral("countryName");
    placeholder.city = QStringLiteral("cityName");
    placeholder.description = QStringLiteral("description");
    QList<LocationGroup> groups;
    for (const int count : {1, 2, 6, 6, 6})
        groups.append(
            LocationGroup{QStringLiteral("group"), QList<DropOffPoint>(count, placeholder)});
    return groups;
}

LocationTabController::LocationTabController(QObject *parent)
    : BasePageController(parent), m_locations(new LocationListModel(this)),
      m_placeholders(new LocationListModel(this)) {
    m_placeholders->setGroups(m_state.placeholders);
    m_state.groupIndex.listen(this, [this](const int &) { Q_EMIT selectionChanged(); });
    m_state.itemIndex.listen(this, [this](const int &) { Q_EMIT selectionChanged(); });
    m_state.loading.listen(this, [this](const bool &) {
        Q_EMIT loadingChanged();
        Q_EMIT shownGroupsChanged();
    });
    // The list may have been read before a fetch under way had kept its own (the forced refresh
    // after a sign-in answers after the tab has shown the list kept before it): the newer one
    // takes its place.
    locations::ExitLocationLoader::instance().keptLists().listen(
        this, [this](const quint64 &) { onListKept(); });
}

void LocationTabController::onInit() {
    setName(QStringLiteral("off point list"));
    BasePageController::onInit();
}

void LocationTabController::onReady() {
    BasePageController::onReady();
    startDetached(reloadLocationGroups(false), QStringLiteral("reloadLocationGroups"));
}

QCoro::Task<> LocationTabController::reloadLocationGroups(bool force) {
    // A later load (a refresh during the first one) is the one that publishes and ends loading.
    const int generation = ++m_loadGeneration;
    const ControllerGuard<LocationTabController> guard(this);
    m_state.loading = true;
    locations::ExitLocationFlags flags;
    flags.forceRefresh = force;
    flags.refreshAccount = force;
    QList<DropOffPoint> list;
    try {
        list = co_await locations::loadExitLocations(flags);
    } catch (const std::exception &error) {
        printDebugLog(QStringLiteral("exit locations not loaded: ") +
                      QString::fromUtf8(error.what()));
    }
    if (!guard || generation != m_loadGeneration)
        co_return;
    co_await showLocations(std::move(list), generation);
    if (guard && generation == m_loadGeneration)
        m_state.loading = false;
}

QCoro::Task<> LocationTabController::showLocations(QList<DropOffPoint> list, int generation) {
    const ControllerGuard<LocationTabController> guard(this);
    locations::ExitLocationLoader &loader = locations::ExitLocationLoader::instance();
    // The list in hand is as new as the lists kept so far.
    const quint64 keptBefore = loader.keptLists().value();
    std::optional<locations::LocationGrouping> grouping;
    try {
        // Sorting and grouping tens of thousands of locations takes longer than a frame.
        auto group = [list = std::move(list), inputs = locations::GroupingInputs::read()] {
            return locations::groupLocations(list, inputs);
        };
        grouping = co_await runOnWorker(std::move(group));
    } catch (const std::exception &error) {
        printDebugLog(QStringLiteral("exit locations not grouped: ") +
                      QString::fromUtf8(error.what()));
    }
    if (!guard || generation != m_loadGeneration)
        co_return;
    // A list kept while this one was grouped (a forced refresh that answered meanwhile) is newer:
    // it is shown in this one's place, within the same load.
    if (loader.keptLists().value() != keptBefore) {
        if (std::optional<QList<DropOffPoint>> newer = loader.cachedList()) {
            co_await showLocations(std::move(*newer), generation);
            co_return;
        }
    }
    publishGrouping(std::move(grouping));
}

void LocationTabController::onListKept() {
    // A load of the tab's own is under way: it shows the newer list when its grouping ends.
    if (m_state.loading.value())
        return;
    std::optional<QList<DropOffPoint>> list =
        locations::ExitLocationLoader::instance().cachedList();
    if (!list)
        return;
    startDetached(showLocations(std::move(*list), ++m_loadGeneration),
                  QStringLiteral("showLocations"));
}

void LocationTabController::applyLocationGroups(const QList<DropOffPoint> &list) {
    publishGrouping(locations::groupLocations(list, locations::GroupingInputs::read()));
}

void LocationTabController::publishGrouping(std::optional<locations::LocationGrouping> grouping) {
    if (!grouping) {
        publishGroups({});
        setSelection(-1, -1);
        return;
    }
    // Written back every time, so entries that went offline leave the stored list.
    locations::saveRecentLocations(grouping->recent);
    const QList<LocationGroup> &groups = grouping->groups;

    // The row the user marked stays marked where the same record still is; else the stored
    // selection; else the smart row.
    std::optional<std::pair<int, int>> marked;
    if (m_marked) {
        const auto &[group, item, record] = *m_marked;
        if (!record)
            marked = std::pair{-1, -1};
        else if (holds(groups, group, item) && groups.at(group).items.at(item) == *record)
            marked = std::pair{group, item};
    }
    if (!marked)
        marked = grouping->selected;
    publishGroups(std::move(grouping->groups));
    const auto [group, item] = marked.value_or(std::pair{-1, -1});
    setSelection(group, item);
}

void LocationTabController::refresh() {
    publishGroups({});
    setSelection(-1, -1);
    startDetached(reloadLocationGroups(true), QStringLiteral("reloadLocationGroups"));
}

void LocationTabController::selectSmartRow() {
    m_marked = Mark{-1, -1, std::nullopt};
    setSelection(-1, -1);
}

void LocationTabController::selectLocation(int groupIndex, int itemIndex) {
    if (m_state.loading.value() || !holds(m_state.groups, groupIndex, itemIndex))
        return;
    m_marked = Mark{groupIndex, itemIndex, m_state.groups.at(groupIndex).items.at(itemIndex)};
    setSelection(groupIndex, itemIndex);
}

void LocationTabController::confirmLocationSelection() {
    if (isSignedOut()) {
        connection::startWebSignIn();
        return;
    }
    // The button is disabled until a list is there; a list being reloaded is not chosen from. A
    // choice being stored is not chosen again.
    if (m_state.groups.isEmpty() || m_state.loading.value() || m_storing)
        return;
    const std::optional<DropOffPoint> location = selectedRecord();
    if (!location && connection::readKillSwitchChecked()) {
        connection::showKillSwitchModeDialog(ConnectType::smart);
        return;
    }
    startDetached(storeChoice(location), QStringLiteral("storeLocationChoice"));
}

QCoro::Task<> LocationTabController::storeChoice(std::optional<DropOffPoint> location) {
    const ControllerGuard<LocationTabController> guard(this);
    m_storing = true;
    const bool stored = co_await locations::storeLocationChoice(location);
    if (!guard)
        co_return;
    m_storing = false;
    if (stored) {
        goBack(int(location ? ConnectType::location : ConnectType::smart));
        co_return;
    }
    // The page stays and marks what is stored, which the next start shows too.
    m_marked.reset();
    const auto [group, item] =
        locations::locateSelection(m_state.groups, locations::GroupingInputs::read().selected)
            .value_or(std::pair{-1, -1});
    setSelection(group, item);
}

void LocationTabController::setSelection(int group, int item) {
    m_state.groupIndex = group;
    m_state.itemIndex = item;
}

void LocationTabController::publishGroups(QList<LocationGroup> groups) {
    m_state.groups = std::move(groups);
    m_locations->setGroups(m_state.groups);
    Q_EMIT shownGroupsChanged();
}

std::optional<DropOffPoint> LocationTabController::selectedRecord() const {
    const int group = m_state.groupIndex.value();
    const int item = m_state.itemIndex.value();
    if (!holds(m_state.groups, group, item))
        return std::nullopt;
    return m_state.groups.at(group).items.at(item);
}

} // namespace app::locationpages
