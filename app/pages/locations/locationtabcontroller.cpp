#include "app/pages/locations/locationtabcontroller.h"

#include "app/connection/connectflow.h"
#include "app/connection/connectionhooks.h"
#include "app/connection/connectionstate.h"
#include "app/frame/applogger.h"
#include "app/frame/detachedtask.h"
#include "app/frame/navigator.h"
#include "app/frame/sessionstate.h"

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
    applyLocationGroups(list);
    m_state.loading = false;
}

void LocationTabController::applyLocationGroups(const QList<DropOffPoint> &list) {
    const QList<DropOffPoint> online = locations::onlineLocations(list);
    if (online.isEmpty()) {
        publishGroups({});
        setSelection(-1, -1);
        return;
    }
    const QList<LocationGroup> groups =
        locations::buildLocationGroups(online, locations::loadRecentLocations());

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
    if (!marked) {
        try {
            marked = locations::restoreSelectedLocation(groups);
        } catch (const std::exception &error) {
            printDebugLog(QStringLiteral("selected location unreadable: ") +
                          QString::fromUtf8(error.what()));
        }
    }
    publishGroups(groups);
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
    // The button is disabled until a list is there; a list being reloaded is not chosen from.
    if (m_state.groups.isEmpty() || m_state.loading.value())
        return;
    const std::optional<DropOffPoint> location = selectedRecord();
    if (!location) {
        if (connection::readKillSwitchChecked()) {
            connection::showKillSwitchModeDialog(ConnectType::smart);
            return;
        }
        locations::saveSelectedLocation(std::nullopt);
        goBack(int(ConnectType::smart));
        return;
    }
    locations::saveSelectedLocation(*location);
    locations::pushRecentLocation(*location);
    goBack(int(ConnectType::location));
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
