#pragma once

// Analytics events: every event becomes one encrypted file in a queue under the application cache
// folder (reports/pending, reports/processing, reports/finished) and the queue is uploaded in
// batches to the report host of the signed-in account. Callers anywhere in the app use logEvent
// or one of the log...Event helpers; none of them waits or throws.

#include "app/api/models/records.h"
#include "app/frame/appenums.h"
#include "app/frame/clock.h"
#include "app/locations/asynclock.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>

namespace app::signedin {

enum class EventLevel { info, error };

// "info" or "error".
[[nodiscard]] QString eventLevelName(EventLevel level);

// An event's parameters: an object of text keys, or null for none.
using EventParams = nlohmann::ordered_json;

// Owns the event queue and the lock that lets one event at a time write and upload.
class AnalyticsService {
public:
    struct Options {
        // The application cache folder; empty for the platform's.
        QString cacheDirectory;
        // The report host's port; the setting eventReportPort, 7949 by default.
        int reportPort = 7949;
        WallClock clock = systemNow;
        // The queue, pending and processing together: beyond either bound the oldest events go.
        qsizetype maxQueuedFiles = 1000;
        qint64 maxQueuedBytes = qint64(4) * 1024 * 1024;
        // The files set aside (unreadable, or refused for good by the report host).
        qsizetype maxSetAsideFiles = 100;
        qint64 maxSetAsideBytes = qint64(1) * 1024 * 1024;
    };

    // The largest event file written or read; a record is a few hundred bytes.
    static constexpr qint64 maxEventFileBytes = 64 * 1024;
    // Where a text of an event (a parameter, the e-mail) is cut, so that the record stays well
    // inside maxEventFileBytes.
    static constexpr qsizetype maxEventTextChars = 2000;

    AnalyticsService();
    explicit AnalyticsService(Options options);
    AnalyticsService(const AnalyticsService &) = delete;
    AnalyticsService &operator=(const AnalyticsService &) = delete;

    static AnalyticsService &instance();

    [[nodiscard]] const Options &options() const { return m_options; }
    void setOptions(Options options) { m_options = std::move(options); }
    [[nodiscard]] AsyncLock &lock() { return m_lock; }

    // Under the lock, in call order: writes the event file, drops the oldest queued events beyond
    // the queue's bounds, then runs one upload pass. Throws when the file cannot be written or the
    // pass fails.
    QCoro::Task<> logEvent(QString name, EventParams params = nullptr,
                           EventLevel level = EventLevel::info);

    // The steps of logEvent, for its callers and tests. writeEventFile answers the file's path.
    QCoro::Task<QString> writeEventFile(EventLevel level, QString name, EventParams params);
    QCoro::Task<> uploadPendingEvents();
    // {"data": [record, ...]} of the files in order. Throws when one cannot be read, decrypted or
    // decoded.
    [[nodiscard]] QByteArray readEventBatch(const QStringList &files) const;
    // Moves each file into `folder` under its own name, creating the folder when missing.
    // Throws FileError.
    void moveEventFiles(const QStringList &files, const QString &folder) const;

    QCoro::Task<QString> pendingReportsDir() const;
    QCoro::Task<QString> processingReportsDir() const;
    QCoro::Task<QString> finishedReportsDir() const;
    // Where files that cannot be read or decrypted, and batches the report host refuses for good,
    // are kept aside, beside pending.
    QCoro::Task<QString> damagedReportsDir() const;

    // The record of an event as it is written, with the given time text.
    QCoro::Task<nlohmann::ordered_json> buildEventRecord(EventLevel level, QString name,
                                                         EventParams params, QString time) const;

    // When the preference firstOpenApp is true: logs "App_Installed" with the device code and
    // stores firstOpenApp false.
    QCoro::Task<> logFirstOpenEvent();

private:
    [[nodiscard]] QString reportsDir(const char *folder) const;
    QCoro::Task<> writeAndUpload(QString name, EventParams params, EventLevel level);
    enum class BatchOutcome {
        accepted,
        // Set aside: sent again it would be refused again, and hold every later event up.
        refusedForGood,
        // The pass stops with the files where they are.
        later,
    };
    QCoro::Task<BatchOutcome> uploadBatch(QStringList batch);
    // Drops the oldest queued files beyond the queue's bounds.
    void boundQueue() const;
    void setAside(const QStringList &files) const;

    Options m_options;
    AsyncLock m_lock;
};

// The time text of an event record: UTC, ISO 8601 with microseconds
// ("2026-03-01T08:15:30.123456Z").
[[nodiscard]] QString eventTimeText(std::chrono::system_clock::time_point time);
// The file name of an event written at that time text: ":" replaced by "-", then ".event".
[[nodiscard]] QString eventFileName(const QString &timeText);

// Starts AnalyticsService::logEvent on the process's service without waiting; a failure is
// written to the debug console.
void logEvent(const QString &name, const EventParams &params = nullptr,
              EventLevel level = EventLevel::info);

// Starts AnalyticsService::logFirstOpenEvent on the process's service without waiting.
void startFirstOpenEvent();

void logAppInstalledEvent(const QString &deviceId);
void logLoginSuccessEvent(LoginType loginType, const QString &startDate);
void logLoginErrorEvent(LoginType loginType, const QString &errorMsg, const QString &startDate,
                        const std::optional<QString> &email);
// `locationNodeCode`: none leaves the key QNodeCode out; a location without a node code passes "".
void logConnectClickEvent(ConnectType connectType,
                          const std::optional<QString> &locationNodeCode = std::nullopt);
void logConnectClickEvent(ConnectType connectType, const std::optional<DropOffPoint> &location);
void logConnectFailedEvent(const QString &error);

} // namespace app::signedin
