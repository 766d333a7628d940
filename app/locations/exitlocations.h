#pragma once

#include "app/api/models/records.h"
#include "app/frame/applogger.h"
#include "app/frame/clock.h"
#include "app/frame/reactive.h"
#include "app/locations/asynclock.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

namespace app::locations {

// The lines a conversion off the loop leaves for the loop to log once the work is back.
struct ConversionNotes {
    // For the debug console.
    QStringList debugLines;
    // For the app log.
    QStringList infoLines;

    void write() const;
};

// A decoded list converted element by element: none for none; for a value that is not an array,
// an empty list and one debug line. An element that does not convert is left out, so one broken
// entry does not hide the others; one app-log line counts the entries left out. Touches nothing
// but its arguments, so it may run on a worker.
template <typename T, typename Converter>
[[nodiscard]] std::optional<QList<T>>
convertModelList(const std::optional<nlohmann::ordered_json> &value, Converter &&convert,
                 const char *typeName, ConversionNotes &notes) {
    if (!value)
        return std::nullopt;
    if (!value->is_array()) {
        notes.debugLines.append(QStringLiteral("asT<") + QString::fromLatin1(typeName) +
                                QStringLiteral("> ") + QString::fromLatin1(value->type_name()) +
                                QStringLiteral(" is not a list parseModelList"));
        return QList<T>();
    }
    QList<T> list;
    list.reserve(qsizetype(value->size()));
    qsizetype skipped = 0;
    QString firstError;
    for (const auto &element : *value) {
        try {
            list.append(convert(element));
        } catch (const std::exception &error) {
            if (skipped++ == 0)
                firstError = QString::fromStdString(error.what()).left(200);
        }
    }
    if (skipped > 0) {
        notes.infoLines.append(QStringLiteral("%1 of %2 %3 entries unreadable, left out: %4")
                                   .arg(skipped)
                                   .arg(qsizetype(value->size()))
                                   .arg(QString::fromLatin1(typeName), firstError));
    }
    return list;
}

// convertModelList on the loop, its lines logged at once.
template <typename T, typename Converter>
[[nodiscard]] std::optional<QList<T>>
parseModelList(const std::optional<nlohmann::ordered_json> &value, Converter &&convert,
               const char *typeName) {
    ConversionNotes notes;
    std::optional<QList<T>> list =
        convertModelList<T>(value, std::forward<Converter>(convert), typeName, notes);
    notes.write();
    return list;
}

[[nodiscard]] std::optional<QList<DropOffPoint>>
parseDropOffPoints(const std::optional<nlohmann::ordered_json> &value);

// ---- Fetching by role ----

// The consumer list: an encrypted reply. None after a failed request (its message shown as a
// toast), a reply that cannot be decrypted or decoded, or an empty decrypted text.
QCoro::Task<std::optional<QList<DropOffPoint>>> fetchConsumerExitLocations();
// The company's locations followed by its exclusive lines, marked exclusive.
QCoro::Task<std::optional<QList<DropOffPoint>>> fetchCompanyExitLocations();
// The free lines of a signed-out user, without a token; every one counts as online.
QCoro::Task<std::optional<QList<DropOffPoint>>> fetchFreeLines();
// Signed out or offline: the free lines; a company account: its list; else the consumer list.
QCoro::Task<std::optional<QList<DropOffPoint>>> fetchExitLocationsByRole();

// ---- The process-wide list with its cache and lock ----

struct ExitLocationFlags {
    bool forceRefresh = false;
    bool refreshAccount = false;
};

// The last fetched list, reused for ten minutes. Every load runs under one asynchronous lock, so
// overlapping callers run one after the other and the later ones usually find the list fetched.
class ExitLocationLoader {
public:
    static constexpr qint64 cacheLifetimeMs = 600000;

    using Fetcher = std::function<QCoro::Task<std::optional<QList<DropOffPoint>>>()>;

    explicit ExitLocationLoader(Fetcher fetcher = fetchExitLocationsByRole,
                                WallClock clock = systemNow);

    static ExitLocationLoader &instance();

    // Where the lists come from from now on; answers the source used before. For stand-ins.
    Fetcher replaceFetcher(Fetcher fetcher) { return std::exchange(m_fetcher, std::move(fetcher)); }

    // Never fails on a request error: an empty list when nothing could be fetched.
    QCoro::Task<QList<DropOffPoint>> load(ExitLocationFlags flags = {});

    void dropCache() { m_cache.reset(); }
    // A change of interface language drops the list, so that the next load fetches the texts
    // again. Under the lock: a fetch under way asked in the old language, and its list must not
    // be kept after the change.
    QCoro::Task<> dropCacheAfterLoads();
    [[nodiscard]] bool hasCache() const { return m_cache.has_value(); }
    // The list kept by the last fetch, however old; none when there is none.
    [[nodiscard]] std::optional<QList<DropOffPoint>> cachedList() const;
    // Counts the fetched lists kept: each one notifies, so that a view showing an older list (one
    // read before a forced refresh) can show the new one.
    [[nodiscard]] Reactive<quint64> &keptLists() { return m_keptLists; }

private:
    struct Cache {
        QList<DropOffPoint> list;
        qint64 fetchedAtMs = 0;
    };

    QCoro::Task<QList<DropOffPoint>> loadLocked(ExitLocationFlags flags);
    QCoro::Task<> resetCache();
    [[nodiscard]] qint64 nowMs() const;

    Fetcher m_fetcher;
    WallClock m_clock;
    AsyncLock m_lock;
    std::optional<Cache> m_cache;
    Reactive<quint64> m_keptLists{0};
};

// On the process's loader.
QCoro::Task<QList<DropOffPoint>> loadExitLocations(ExitLocationFlags flags = {});

// ---- Groups, selection and the recent list ----

// What a location card shows: country, city, description, isExclusive and iconUrl, the texts
// empty when absent.
[[nodiscard]] QVariantMap locationCardFields(const DropOffPoint &location);

// The records whose status is "online", in list order.
[[nodiscard]] QList<DropOffPoint> onlineLocations(const QList<DropOffPoint> &list);
// The same on a worker, for a list too long to go through within a frame; with `sharedOnly` the
// exclusive lines are left out too (the rule editor offers none).
QCoro::Task<QList<DropOffPoint>> onlineLocationsOffLoop(QList<DropOffPoint> list,
                                                        bool sharedOnly = false);
// The list the loader keeps, however old, or the loaded one when none is kept (a forced fetch
// under way has dropped it).
QCoro::Task<QList<DropOffPoint>> keptExitLocations();

struct LocationGroup {
    QString name;
    QList<DropOffPoint> items;
    bool operator==(const LocationGroup &) const = default;
};

// The location tab's groups: the recent ones that are online (in the order of `online`, and
// stored back as the recent list), the exclusive lines as "Independent line", then one group per
// continent in continent order.
[[nodiscard]] QList<LocationGroup> buildLocationGroups(const QList<DropOffPoint> &online,
                                                       const QList<DropOffPoint> &recent);

// Where the stored selection sits in `groups`: the first group holding an equal record and, in it,
// the first item of the same QNodeCode; none when it sits nowhere or nothing is selected.
[[nodiscard]] std::optional<std::pair<int, int>>
restoreSelectedLocation(const QList<LocationGroup> &groups);
// The same for a selection read before.
[[nodiscard]] std::optional<std::pair<int, int>>
locateSelection(const QList<LocationGroup> &groups, const std::optional<DropOffPoint> &selected);

// What grouping reads of the preferences and the texts, taken on the loop beforehand, so that the
// grouping of a long list can run on a worker.
struct GroupingInputs {
    QList<DropOffPoint> recent;
    QString recentName;
    // None also when the stored selection cannot be read (a debug line says so).
    std::optional<DropOffPoint> selected;

    [[nodiscard]] static GroupingInputs read();
};

// The location tab's view of a fetched list: the groups of its online locations, the recent list
// to store back, and where the stored selection sits.
struct LocationGrouping {
    QList<LocationGroup> groups;
    QList<DropOffPoint> recent;
    std::optional<std::pair<int, int>> selected;
};

// None when no location of the list is online: nothing is grouped then, so the stored recent
// list survives a failed fetch. Touches nothing but its arguments, so it may run on a worker.
[[nodiscard]] std::optional<LocationGrouping> groupLocations(const QList<DropOffPoint> &list,
                                                             const GroupingInputs &inputs);

// The stored selection, read afresh; none when absent or the literal null. Throws
// StoredDocumentError when the stored text is not JSON, RecordReadError when it is no location.
[[nodiscard]] std::optional<DropOffPoint> loadSelectedLocation();
void saveSelectedLocation(const std::optional<DropOffPoint> &location);

// The stored recent list, newest first; an empty list when absent, the literal null or unreadable.
[[nodiscard]] QList<DropOffPoint> loadRecentLocations();
void saveRecentLocations(const QList<DropOffPoint> &list);

// The location tab's confirmed choice (none for the smart row): the selection and, for a location,
// the recent list with it moved or inserted at the front (at most two kept), in one write. Neither
// takes the choice before it is stored: one that cannot be written is said so (saveUserChoice) and
// both keep what they held. Answers whether it was stored.
QCoro::Task<bool> storeLocationChoice(std::optional<DropOffPoint> location);

} // namespace app::locations
