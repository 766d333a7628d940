/*
 * Fetches the exit locations that fit the user's role, decodes them on a worker, caches them, and
 * arranges them in groups for display. ExitLocationLoader runs loads one at a time under a lock,
 * so its cache is changed by one load at a time. Grouping works on the online locations and puts
 * recent ones first, then exclusive lines, then continents. The selected and the recent locations
 * live in preferences: storeLocationChoice writes them, and grouping reads them back to find the
 * selected row.
 */
#include "app/locations/exitlocations.h"

#include "app/api/backendapi.h"
#include "app/frame/appcontext.h"
#include "app/frame/framehooks.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/frame/workerjob.h"
#include "app/locations/locationhooks.h"
#include "app/locations/networkoptions.h"

#include <algorithm>
#include <iterator>

namespace app::locations {

namespace {

using nlohmann::ordered_json;
using LocationList = QList<DropOffPoint>;

DropOffPoint dropOffPointOf(const ordered_json &json) {
    return dropOffPointFromJson(json);
}

// Must hold before takeBody is called, which dereferences the data without a check of its own.
bool isObjectReply(const ApiResult &result) {
    return result.isSuccess() && result.data && result.data->is_object();
}

// ---- Decoding, on a worker ----
// A list of tens of thousands of locations takes longer to decrypt, decode and read than many
// frames last, so it is done off the loop. The worker gets the reply's body and the key and hands
// back the list with the lines to log.

struct DecodedList {
    // None stands for a failed fetch, which the loader does not cache; an empty list is a valid
    // answer and is cached.
    std::optional<LocationList> list;
    // Collected by the decoding functions and written by awaitDecoded once the worker is done.
    ConversionNotes notes;
};

std::optional<LocationList> convertLocations(const std::optional<ordered_json> &value,
                                             ConversionNotes &notes) {
    return convertModelList<DropOffPoint>(value, dropOffPointOf, "DropOffPoint", notes);
}

// The decrypted payload of an encrypted reply. A reply that does not decrypt or decode counts as
// a failed fetch, like a failed request: the caller keeps what it had.
std::optional<ordered_json> decryptedPayload(const ordered_json &body, const CipherKey &key,
                                             ConversionNotes &notes) {
    try {
        return decryptCipherReply(body, key);
    } catch (const std::exception &error) {
        notes.debugLines.append(QStringLiteral("drop-off points do not decrypt: ") +
                                QString::fromStdString(error.what()));
        return std::nullopt;
    }
}

DecodedList decodeConsumerReply(const ordered_json &body, const CipherKey &key) {
    DecodedList decoded;
    const std::optional<ordered_json> payload = decryptedPayload(body, key, decoded.notes);
    // A payload that is not a list is no list at all, so an empty list is never kept for it.
    if (payload && payload->is_array())
        decoded.list = convertLocations(payload, decoded.notes);
    return decoded;
}

DecodedList decodeCompanyReply(const ordered_json &body, const CipherKey &key, bool debugBuild) {
    DecodedList decoded;
    const std::optional<ordered_json> payload = decryptedPayload(body, key, decoded.notes);
    if (!payload || !payload->is_object())
        return decoded;
    if (debugBuild)
        decoded.notes.debugLines.append(QStringLiteral("下车点：") +
                                        QString::fromStdString(payload->dump()));
    // An absent member and a null one both give none.
    auto member = [&](const char *name) -> std::optional<ordered_json> {
        const auto it = payload->find(name);
        if (it == payload->end() || it->is_null())
            return std::nullopt;
        return *it;
    };
    // A member without a readable list counts as empty, so a reply with exclusive lines alone
    // still gives a result.
    LocationList list =
        convertLocations(member("dropOffPointViewModel"), decoded.notes).value_or(LocationList());
    LocationList exclusive =
        convertLocations(member("exclusiveLines"), decoded.notes).value_or(LocationList());
    // Marked before the two lists are joined, because afterwards this flag is what groupOnline and
    // offeredLocations tell them apart by.
    for (DropOffPoint &line : exclusive)
        line.isExclusive = true;
    list.append(exclusive);
    decoded.list = std::move(list);
    return decoded;
}

// Takes no key, unlike the other two decoders: the list is read straight from the body's "data"
// member.
DecodedList decodeFreeLines(const ordered_json &body) {
    DecodedList decoded;
    // The list is read entry by entry, so one unreadable entry does not hide the others.
    const auto data = body.find("data");
    if (data == body.end() || data->is_null())
        return decoded;
    if (!data->is_array()) {
        decoded.notes.debugLines.append(
            QStringLiteral("free lines unreadable: data is not a list"));
        return decoded;
    }
    LocationList list = convertLocations(*data, decoded.notes).value_or(LocationList());
    // Replaces whatever status an entry carries. The online filters compare with exactly this text
    // and would otherwise drop free lines.
    for (DropOffPoint &line : list)
        line.status = QStringLiteral("online");
    decoded.list = std::move(list);
    return decoded;
}

// The body leaves the result for the worker without a copy of its text.
std::shared_ptr<const ordered_json> takeBody(ApiResult &result) {
    // Leaves result.data moved-from, so callers must not read it again. The shared pointer lets
    // copies of the worker's lambda use one body.
    return std::make_shared<const ordered_json>(std::move(*result.data));
}

QCoro::Task<std::optional<LocationList>> awaitDecoded(QCoro::Task<DecodedList> decoding) {
    const DecodedList decoded = co_await std::move(decoding);
    decoded.notes.write();
    // A local copy that co_return can move from, which the const record does not allow. QList
    // shares its data, so the copy is cheap.
    std::optional<LocationList> list = decoded.list;
    co_return list;
}

// ---- Grouping ----

struct Grouped {
    QList<LocationGroup> groups;
    // The recent locations that are online now, ready to be stored in place of the old list.
    LocationList recent;
};

// A location can stand in two groups, once under the recent ones and once under its exclusive or
// continent group.
Grouped groupOnline(const LocationList &online, const LocationList &recent,
                    const QString &recentName) {
    Grouped grouped;
    QList<LocationGroup> &groups = grouped.groups;

    // Walks the online list and not the recent one, so the group holds the newly fetched records
    // in the backend's order, and recent entries that are offline drop out.
    for (const DropOffPoint &location : online) {
        if (recent.contains(location))
            grouped.recent.append(location);
    }
    if (!grouped.recent.isEmpty())
        groups.append(LocationGroup{recentName, grouped.recent});

    LocationList exclusive;
    LocationList shared;
    for (const DropOffPoint &location : online)
        (location.isExclusive ? exclusive : shared).append(location);
    if (!exclusive.isEmpty())
        groups.append(LocationGroup{QStringLiteral("Independent line"), exclusive});

    // Stable, so the locations of one continent keep the order the backend gave them.
    std::stable_sort(shared.begin(), shared.end());
    // Marks where the continent groups begin. With a recent and an exclusive group it is 2, so the
    // first location opens a new group even if its continent has the same name as the group
    // before. It also keeps groups.last() from being called on an empty list.
    const qsizetype firstContinent = groups.size();
    for (const DropOffPoint &location : shared) {
        // Locations without a continent share a group with an empty name.
        const QString continent = location.continent.value_or(QString());
        if (groups.size() == firstContinent || groups.last().name != continent)
            groups.append(LocationGroup{continent, {}});
        groups.last().items.append(location);
    }
    return grouped;
}

} // namespace

void ConversionNotes::write() const {
    for (const QString &line : debugLines)
        printDebugLog(line);
    for (const QString &line : infoLines)
        writeInfoLog(line);
}

std::optional<LocationList> parseDropOffPoints(const std::optional<ordered_json> &value) {
    return parseModelList<DropOffPoint>(value, dropOffPointOf, "DropOffPoint");
}

QCoro::Task<std::optional<LocationList>> fetchConsumerExitLocations() {
    ApiResult result = co_await app::fetchConsumerDropOffPoints();
    if (!isObjectReply(result)) {
        showToast(result.message);
        co_return std::nullopt;
    }
    // The key is read here, and the lambda owns both the key and the body, so the worker refers
    // neither to this coroutine's frame nor to application state.
    auto decode = [body = takeBody(result), key = rulesCipherKey()] {
        return decodeConsumerReply(*body, key);
    };
    co_return co_await awaitDecoded(runOnWorker(std::move(decode)));
}

QCoro::Task<std::optional<LocationList>> fetchCompanyExitLocations() {
    // Without an account, or without a platform in it, the request is made with an empty platform.
    const auto account = currentAccountInfo();
    const QString platform = account ? account->queryPlatform.value_or(QString()) : QString();
    ApiResult result = co_await app::fetchBusinessDropOffPoints(platform);
    if (!isObjectReply(result)) {
        showToast(result.message);
        co_return std::nullopt;
    }
    // The build flag is captured like the key, so the worker does not have to ask AppContext.
    auto decode = [body = takeBody(result), key = rulesCipherKey(),
                   debugBuild = AppContext::instance().isDebugBuild()] {
        return decodeCompanyReply(*body, key, debugBuild);
    };
    co_return co_await awaitDecoded(runOnWorker(std::move(decode)));
}

QCoro::Task<std::optional<LocationList>> fetchFreeLines() {
    ApiResult result = co_await app::fetchFreeLines();
    if (!isObjectReply(result)) {
        showToast(result.message);
        co_return std::nullopt;
    }
    auto decode = [body = takeBody(result)] { return decodeFreeLines(*body); };
    co_return co_await awaitDecoded(runOnWorker(std::move(decode)));
}

QCoro::Task<std::optional<LocationList>> fetchExitLocationsByRole() {
    // Tested first, so the business question is asked only for a user who is not signed out.
    if (isSignedOut())
        co_return co_await fetchFreeLines();
    if (isBusinessUser())
        co_return co_await fetchCompanyExitLocations();
    co_return co_await fetchConsumerExitLocations();
}

ExitLocationLoader::ExitLocationLoader(Fetcher fetcher, WallClock clock)
    : m_fetcher(std::move(fetcher)), m_clock(std::move(clock)) {}

// One loader for the process, so its callers share one cache and one lock.
ExitLocationLoader &ExitLocationLoader::instance() {
    static ExitLocationLoader loader;
    return loader;
}

qint64 ExitLocationLoader::nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock().time_since_epoch())
        .count();
}

// Two calls at the same time usually cost one request: the second waits for the lock and then
// finds the list the first one kept. The lambda holds this, so the loader must outlive the tasks
// it hands out.
QCoro::Task<LocationList> ExitLocationLoader::load(ExitLocationFlags flags) {
    co_return co_await m_lock.runLocked([this, flags] { return loadLocked(flags); });
}

QCoro::Task<LocationList> ExitLocationLoader::loadLocked(ExitLocationFlags flags) {
    // Dropped before the request, so a forced refresh that fails leaves no kept list behind.
    if (flags.forceRefresh || flags.refreshAccount)
        m_cache.reset();
    // A list that is exactly cacheLifetimeMs old no longer counts as fresh and is fetched again.
    if (m_cache && nowMs() - m_cache->fetchedAtMs < cacheLifetimeMs) {
        // A copy: co_return moves from what it is handed, and the kept list must stay.
        LocationList kept = m_cache->list;
        co_return kept;
    }
    // Done before the fetch because the account shapes the request: fetchExitLocationsByRole
    // branches on the role, and the company request sends the account's platform.
    if (flags.refreshAccount) {
        if (const auto &refresh = locationHooks().refreshUserInfo)
            co_await refresh();
    }
    const std::optional<LocationList> fetched = co_await m_fetcher();
    // The caller gets an empty list for a failed fetch. Nothing is cached, so the next load tries
    // again.
    if (!fetched)
        co_return LocationList();
    // The time is taken after the reply has arrived, so a slow request does not use up the list's
    // lifetime.
    m_cache = Cache{*fetched, nowMs()};
    // Rises by one for each list kept; cache hits and failed fetches leave it alone.
    m_keptLists = m_keptLists.value() + 1;
    co_return *fetched;
}

// Answers the kept list whatever its age, since the lifetime is tested in loadLocked.
std::optional<LocationList> ExitLocationLoader::cachedList() const {
    if (!m_cache)
        return std::nullopt;
    return m_cache->list;
}

// Waits its turn behind the loads already queued. A plain reset during a running load would be
// undone when that load stores its list.
QCoro::Task<> ExitLocationLoader::dropCacheAfterLoads() {
    co_await m_lock.runLocked([this] { return resetCache(); });
}

// A coroutine without an await, because runLocked needs a task it can await.
QCoro::Task<> ExitLocationLoader::resetCache() {
    m_cache.reset();
    co_return;
}

QCoro::Task<LocationList> loadExitLocations(ExitLocationFlags flags) {
    co_return co_await ExitLocationLoader::instance().load(flags);
}

// Missing texts become empty strings, so the map holds the same five keys for every location.
QVariantMap locationCardFields(const DropOffPoint &location) {
    QVariantMap map;
    map.insert(QStringLiteral("country"), location.country.value_or(QString()));
    map.insert(QStringLiteral("city"), location.city.value_or(QString()));
    map.insert(QStringLiteral("description"), location.description.value_or(QString()));
    map.insert(QStringLiteral("isExclusive"), location.isExclusive);
    map.insert(QStringLiteral("iconUrl"), location.iconUrl.value_or(QString()));
    return map;
}

LocationList onlineLocations(const LocationList &list) {
    LocationList online;
    for (const DropOffPoint &location : list) {
        if (location.status == QStringLiteral("online"))
            online.append(location);
    }
    return online;
}

namespace {

// The online locations, the exclusive ones left out when only shared ones are offered.
LocationList offeredLocations(const LocationList &list, bool sharedOnly) {
    // An exclusive line is refused only when sharedOnly is set; an offline location is refused
    // either way.
    const auto offers = [sharedOnly](const DropOffPoint &location) {
        return location.status == QStringLiteral("online") && !(sharedOnly && location.isExclusive);
    };
    // Mostly every location is offered: the list is then shared, not copied.
    if (std::all_of(list.cbegin(), list.cend(), offers))
        return list;
    LocationList offered;
    std::copy_if(list.cbegin(), list.cend(), std::back_inserter(offered), offers);
    return offered;
}

} // namespace

// The filter is a function of its own: g++ 12 crashes on a lambda inside the worker's lambda in
// this coroutine when the source folder's path is 24 characters or longer. The worker's lambda
// stays a named local: as a temporary in the awaited call it would be destroyed twice.
QCoro::Task<LocationList> onlineLocationsOffLoop(LocationList list, bool sharedOnly) {
    auto filter = [list = std::move(list), sharedOnly] {
        return offeredLocations(list, sharedOnly);
    };
    co_return co_await runOnWorker(std::move(filter));
}

// An expired list still serves here: a load starts only when no list is kept at all.
QCoro::Task<LocationList> keptExitLocations() {
    if (std::optional<LocationList> kept = ExitLocationLoader::instance().cachedList())
        co_return std::move(*kept);
    co_return co_await loadExitLocations();
}

// Uses the translated name for the recent group and stores the trimmed recent list, whereas
// groupLocations takes its inputs as arguments and stores nothing.
QList<LocationGroup> buildLocationGroups(const LocationList &online, const LocationList &recent) {
    Grouped grouped = groupOnline(online, recent, translateKey(QStringLiteral("recent")));
    // Written back every time, so entries that went offline leave the stored list.
    saveRecentLocations(grouped.recent);
    return grouped.groups;
}

std::optional<std::pair<int, int>> restoreSelectedLocation(const QList<LocationGroup> &groups) {
    if (groups.isEmpty())
        return std::nullopt;
    // An exception from an unreadable stored selection passes through here, while
    // GroupingInputs::read catches it.
    return locateSelection(groups, loadSelectedLocation());
}

// Answers the group index and the item index of the first group that contains the selection. A
// selected location that leads the recent group gives 0, 0, although it also stands in a later
// group.
std::optional<std::pair<int, int>> locateSelection(const QList<LocationGroup> &groups,
                                                   const std::optional<DropOffPoint> &selected) {
    if (!selected)
        return std::nullopt;
    for (int group = 0; group < groups.size(); ++group) {
        const LocationList &items = groups.at(group).items;
        if (!items.contains(*selected))
            continue;
        for (int item = 0; item < items.size(); ++item) {
            // The group is found by comparing whole records, but the row by QNodeCode. Should the
            // two disagree, the search ends with none and does not try later groups.
            if (items.at(item).QNodeCode == selected->QNodeCode)
                return std::pair{group, item};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Collects the preferences and the translated name beforehand, so that groupLocations depends on
// its arguments alone.
GroupingInputs GroupingInputs::read() {
    GroupingInputs inputs;
    inputs.recent = loadRecentLocations();
    inputs.recentName = translateKey(QStringLiteral("recent"));
    // An unreadable selection is logged and left unset, so the groups can still be built without a
    // selected row.
    try {
        inputs.selected = loadSelectedLocation();
    } catch (const std::exception &error) {
        printDebugLog(QStringLiteral("selected location unreadable: ") +
                      QString::fromUtf8(error.what()));
    }
    return inputs;
}

std::optional<LocationGrouping> groupLocations(const LocationList &list,
                                               const GroupingInputs &inputs) {
    const LocationList online = onlineLocations(list);
    // None means that no location is online, which differs from a grouping without a selected row.
    if (online.isEmpty())
        return std::nullopt;
    Grouped grouped = groupOnline(online, inputs.recent, inputs.recentName);
    LocationGrouping grouping;
    // Must come before the groups are moved out on the next line, as it searches them.
    grouping.selected = locateSelection(grouped.groups, inputs.selected);
    grouping.groups = std::move(grouped.groups);
    grouping.recent = std::move(grouped.recent);
    return grouping;
}

std::optional<DropOffPoint> loadSelectedLocation() {
    return readDecodedPreference(QString::fromLatin1(preferencekey::selected_location_key),
                                 [](const ordered_json &json) -> std::optional<DropOffPoint> {
                                     // A stored null is what storeLocationChoice writes for the
                                     // smart row, and it reads back as no selection.
                                     if (json.is_null())
                                         return std::nullopt;
                                     return dropOffPointFromJson(json);
                                 });
}

void saveSelectedLocation(const std::optional<DropOffPoint> &location) {
    std::optional<ordered_json> json;
    if (location)
        json = toJson(*location);
    storeJsonPreference(QString::fromLatin1(preferencekey::selected_location_key), json);
}

namespace {

ordered_json recentJson(const LocationList &list) {
    ordered_json json = ordered_json::array();
    for (const DropOffPoint &location : list)
        json.push_back(toJson(location));
    return json;
}

} // namespace

LocationList loadRecentLocations() {
    // A stored list that cannot be read counts as empty; the next grouping writes it anew.
    try {
        const auto decoded =
            readJsonPreference(QString::fromLatin1(preferencekey::recent_location_key));
        if (!decoded || decoded->is_null())
            return {};
        // Thrown to the handler below, so a value of the wrong type is logged and answered like
        // any other unreadable list.
        if (!decoded->is_array())
            throw PreferenceTypeError("recent_location_key does not hold a list");
        LocationList list;
        // One entry that cannot be read discards the whole list, unlike loadLocalRules, which
        // skips single entries.
        for (const ordered_json &element : *decoded)
            list.append(dropOffPointFromJson(element));
        return list;
    } catch (const std::exception &error) {
        printDebugLog(QStringLiteral("recent locations unreadable: ") +
                      QString::fromUtf8(error.what()));
        return {};
    }
}

void saveRecentLocations(const LocationList &list) {
    storeJsonPreference(QString::fromLatin1(preferencekey::recent_location_key), recentJson(list));
}

QCoro::Task<bool> storeLocationChoice(std::optional<DropOffPoint> location) {
    // The record as JSON text, or the literal null for the smart row.
    const ordered_json selected = location ? toJson(*location) : ordered_json();
    // Both changes are gathered and handed to saveUserChoice in one call, so its one answer covers
    // the selection and the recent list together.
    std::vector<PreferenceChange> changes;
    changes.push_back({QString::fromLatin1(preferencekey::selected_location_key),
                       PreferenceValue(QString::fromStdString(selected.dump()))});
    // Choosing the smart row leaves the recent list as it is.
    if (location) {
        // Moves the choice to the front and keeps two entries. From A, B the choice C drops B and
        // gives C, A; the choice B is first taken out of its old place and gives B, A, without a
        // duplicate.
        LocationList recent = loadRecentLocations();
        const auto same = std::find(recent.begin(), recent.end(), *location);
        if (same != recent.end())
            recent.erase(same);
        // Runs after the removal of the same location, so choosing one already listed does not
        // push out the other.
        if (recent.size() == 2)
            recent.removeAt(1);
        recent.prepend(*location);
        changes.push_back({QString::fromLatin1(preferencekey::recent_location_key),
                           PreferenceValue(QString::fromStdString(recentJson(recent).dump()))});
    }
    co_return co_await saveUserChoice(std::move(changes));
}

} // namespace app::locations
