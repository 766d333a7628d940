/*
 * Turns events into encrypted files and carries them through sibling folders to the report host.
 * The free helpers start detached coroutines on the shared service, whose logEvent holds the lock
 * while one event is written to pending, the queue is trimmed and an upload pass runs. The pass
 * moves pending into processing and posts batches from there; a batch then goes to finished or
 * damaged, or stays for a later pass. The folder a file lies in is its upload state, so a pass
 * picks up what an earlier one left. File names are event times, and both upload order and
 * trimming rely on that.
 */
#include "app/signedin/analytics.h"

#include "app/api/requestpipeline.h"
#include "app/diagnostics/ipinfo.h"
#include "app/frame/aeshelpers.h"
#include "app/frame/appfiles.h"
#include "app/frame/appidentity.h"
#include "app/frame/applogger.h"
#include "app/frame/appsettings.h"
#include "app/frame/preferencestore.h"
#include "app/frame/userstore.h"

#include "platform/knownfolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace app::signedin {

using nlohmann::ordered_json;

namespace {

// Files per request: 23 waiting files go out as batches of 10, 10 and 3.
constexpr qsizetype kBatchSize = 10;

// A missing setting, one that is not a JSON integer (the string "8080", say) or one outside 1 to
// 65535 falls back to the default port instead of failing.
int configuredReportPort() {
    const auto &values = AppSettings::instance().file().values();
    const auto it = values.find("eventReportPort");
    if (it != values.end() && it->is_number_integer()) {
        const int port = it->get<int>();
        if (port > 0 && port < 65536)
            return port;
    }
    return 7949;
}

// Read once, when the default constructor runs; a setting changed afterwards reaches the service
// only through setOptions.
AnalyticsService::Options defaultOptions() {
    AnalyticsService::Options options;
    options.reportPort = configuredReportPort();
    return options;
}

// The files of a folder in listing order (by name, so oldest first); none when it is missing.
QStringList listFiles(const QString &folder) {
    const QDir dir(folder);
    if (!dir.exists())
        return {};
    QStringList files;
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    for (const QString &name : names)
        files.append(dir.filePath(name));
    return files;
}

// nlohmann::json expects UTF-8 in std::string, which is what toStdString gives.
std::string text(const QString &value) {
    return value.toStdString();
}

// The parameters are taken by value because the coroutine outlives the call that started it.
// Nobody awaits the task, so an exception has to end here; it is logged and the event's caller
// never learns of it.
QCoro::Task<> runDetached(QString name, EventParams params, EventLevel level) {
    try {
        co_await AnalyticsService::instance().logEvent(std::move(name), std::move(params), level);
    } catch (const std::exception &error) {
        printDebugLog(QStringLiteral("setEvent failed: ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> runFirstOpenDetached() {
    try {
        co_await AnalyticsService::instance().logFirstOpenEvent();
    } catch (const std::exception &error) {
        printDebugLog(QStringLiteral("first open event failed: ") +
                      QString::fromUtf8(error.what()));
    }
}

// One file's record, or an error naming what went wrong.
ordered_json readEventFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("cannot read the event file %1: %2")
                            .arg(path, file.errorString())
                            .toStdString());
    // Reading one byte past the limit is enough to tell an oversized file from one of exactly the
    // limit, without loading all of it.
    const QByteArray content = file.read(AnalyticsService::maxEventFileBytes + 1);
    if (content.size() > AnalyticsService::maxEventFileBytes)
        throw StoredDocumentError(QStringLiteral("the event file %1 is larger than %2 bytes")
                                      .arg(path)
                                      .arg(AnalyticsService::maxEventFileBytes)
                                      .toStdString());
    // Latin-1 maps each byte to one character, so the stored text reaches the decryption
    // unchanged.
    const QString plain = decryptStoredText(QString::fromLatin1(content));
    const std::optional<ordered_json> record = parseBoundedJson(plain.toStdString());
    if (!record || !record->is_object())
        throw StoredDocumentError(
            QStringLiteral("the event file %1 holds no event record").arg(path).toStdString());
    return *record;
}

// The text cut at maxEventTextChars, never inside a surrogate pair.
QString boundedText(const QString &value) {
    if (value.size() <= AnalyticsService::maxEventTextChars)
        return value;
    // The limit counts UTF-16 units. If unit 1999, the last one kept, is the first half of a pair,
    // the cut moves back to 1999 units; a lone half would not convert to valid UTF-8.
    qsizetype end = AnalyticsService::maxEventTextChars;
    if (value.at(end - 1).isHighSurrogate())
        --end;
    return value.left(end);
}

// Only strings directly inside the object are cut; numbers, nested objects and arrays pass
// unchanged, and so do null parameters. The detour through QString makes the limit count UTF-16
// units rather than UTF-8 bytes.
EventParams boundedParams(EventParams params) {
    if (!params.is_object())
        return params;
    for (auto &value : params) {
        if (value.is_string())
            value = text(boundedText(QString::fromStdString(value.get<std::string>())));
    }
    return params;
}

// Drops the oldest files of the folders, taken together, until at most `maxFiles` files of at most
// `maxBytes` bytes are left. The names are the events' times, so the oldest sort first. Answers how
// many went.
int dropOldestFiles(const QStringList &folders, qsizetype maxFiles, qint64 maxBytes) {
    QFileInfoList files;
    qint64 bytes = 0;
    for (const QString &folder : folders) {
        const QFileInfoList found = QDir(folder).entryInfoList(QDir::Files);
        for (const QFileInfo &file : found)
            bytes += file.size();
        files += found;
    }
    // Compares bare file names, not paths, so that files from different folders interleave by
    // event time instead of one folder being emptied before the other.
    std::sort(files.begin(), files.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.fileName() < b.fileName(); });
    int dropped = 0;
    qsizetype left = files.size();
    for (const QFileInfo &file : std::as_const(files)) {
        // Both bounds must hold before the loop stops. With 1002 small files and a limit of 1000,
        // the two oldest go; with few but large files, the byte total keeps it going.
        if (left <= maxFiles && bytes <= maxBytes)
            break;
        if (QFile::remove(file.filePath())) {
            bytes -= file.size();
            ++dropped;
        }
        --left;
    }
    return dropped;
}

// A 4xx answer that the same batch would get again: not the expired token (401), the time-out
// (408) or the rate limit (429), which a later pass may get past.
bool isRefusalForGood(int status) {
    // Status 0 (no answer) and 5xx also give false, so those batches are kept. For example 400 and
    // 413 give true, 429 and 503 give false.
    return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
}

// The report host's HTTP status for the batch, 0 when no answer came.
QCoro::Task<int> postEventBatch(QUrl url, QByteArray body) {
    RequestOptions options;
    options.headers =
        HeaderMap{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                  {QStringLiteral("X-Vanto-Token"), currentToken()}};
    // Built before the co_await: GCC 12 mishandles braced temporaries inside one.
    RequestBody payload = JsonText{body};
    const ApiResult result = co_await sendRequest(QStringLiteral("post"), url, std::nullopt,
                                                  std::move(payload), options, std::nullopt);
    co_return result.httpStatus;
}

} // namespace

QString eventLevelName(EventLevel level) {
    return level == EventLevel::error ? QStringLiteral("error") : QStringLiteral("info");
}

QString eventTimeText(std::chrono::system_clock::time_point time) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    // Division truncates toward zero, so a time before 1970 leaves a negative fraction. For -1
    // microsecond, seconds is 0 and fraction -1; the correction makes them -1 and 999999, which
    // prints as 23:59:59.999999 of the day before the epoch.
    qint64 seconds = micros / 1000000;
    qint64 fraction = micros % 1000000;
    if (fraction < 0) {
        fraction += 1000000;
        --seconds;
    }
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    // The fraction is padded to six digits, so 42 microseconds becomes "000042". This fixed width
    // makes the alphabetical order of the file names the order of the events.
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('.') +
           QStringLiteral("%1").arg(fraction, 6, 10, QLatin1Char('0')) + QLatin1Char('Z');
}

// Windows does not allow ":" in file names. "2026-03-01T08:15:30.123456Z" becomes
// "2026-03-01T08-15-30.123456Z.event", which still sorts by time.
QString eventFileName(const QString &timeText) {
    QString name = timeText;
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    return name + QStringLiteral(".event");
}

AnalyticsService::AnalyticsService() : AnalyticsService(defaultOptions()) {}

AnalyticsService::AnalyticsService(Options options) : m_options(std::move(options)) {}

// Built on the first call, which is also when the port setting is read.
AnalyticsService &AnalyticsService::instance() {
    static AnalyticsService service;
    return service;
}

// Only computes the path and creates nothing; listFiles treats a folder that does not exist yet as
// empty, and moveEventFiles creates its target.
QString AnalyticsService::reportsDir(const char *folder) const {
    const QString cache = m_options.cacheDirectory.isEmpty()
                              ? platform::knownFolderPath(platform::KnownFolder::LocalAppDataCache)
                              : m_options.cacheDirectory;
    return QDir(cache).filePath(QStringLiteral("reports/") + QLatin1String(folder));
}

QCoro::Task<QString> AnalyticsService::pendingReportsDir() const {
    co_return reportsDir("pending");
}

QCoro::Task<QString> AnalyticsService::processingReportsDir() const {
    co_return reportsDir("processing");
}

QCoro::Task<QString> AnalyticsService::finishedReportsDir() const {
    co_return reportsDir("finished");
}

QCoro::Task<QString> AnalyticsService::damagedReportsDir() const {
    co_return reportsDir("damaged");
}

QCoro::Task<> AnalyticsService::logEvent(QString name, EventParams params, EventLevel level) {
    // The lambda holds its own copies and passes them on by value, so the task it starts does not
    // depend on the lambda or on this call's arguments.
    auto makeTask = [this, name, params, level] { return writeAndUpload(name, params, level); };
    co_await m_lock.runLocked(makeTask);
}

// Must run under the lock. The file is written first, so the event outlives a failed upload.
// Trimming comes before the upload because the pass ends early without a token or host, and the
// queue has to stay bounded then too.
QCoro::Task<> AnalyticsService::writeAndUpload(QString name, EventParams params, EventLevel level) {
    printDebugLog(QStringLiteral("setEvent:") + name + QLatin1Char(' ') +
                  QString::fromStdString(params.dump()));
    co_await writeEventFile(level, name, params);
    boundQueue();
    co_await uploadPendingEvents();
}

// Processing counts along with pending because batches the host has not taken wait there;
// otherwise a long outage could grow the queue past its bounds.
void AnalyticsService::boundQueue() const {
    const int dropped = dropOldestFiles({reportsDir("processing"), reportsDir("pending")},
                                        m_options.maxQueuedFiles, m_options.maxQueuedBytes);
    if (dropped > 0)
        writeInfoLog(QStringLiteral("analytics queue full: %1 oldest events dropped").arg(dropped));
}

// The damaged folder has bounds of its own and does not count toward the queue, so files set aside
// never push waiting events out.
void AnalyticsService::setAside(const QStringList &files) const {
    const QString damaged = reportsDir("damaged");
    moveEventFiles(files, damaged);
    const int dropped =
        dropOldestFiles({damaged}, m_options.maxSetAsideFiles, m_options.maxSetAsideBytes);
    if (dropped > 0)
        writeInfoLog(QStringLiteral("analytics set-aside folder full: %1 oldest events dropped")
                         .arg(dropped));
}

QCoro::Task<ordered_json> AnalyticsService::buildEventRecord(EventLevel level, QString name,
                                                             EventParams params,
                                                             QString time) const {
    const std::optional<OutboundIpInfo> ipInfo = diagnostics::readCachedIpInfo();
    const QString version = co_await appVersion();
    const QString systemVersion = co_await getSystemVersion();
    // Fetched after the last co_await, so the reference is not held across a suspension in which
    // the account might change.
    const auto &account = UserStore::instance().currentAccount().value();
    const QString email = boundedText(account ? account->email().value_or(QString()) : QString());

    // ordered_json keeps insertion order, so the keys are written in the order of these
    // assignments.
    ordered_json record = ordered_json::object();
    record["level"] = text(eventLevelName(level));
    record["time"] = text(time);
    record["server_name"] = "VantoX-Qor-Client";
    record["version"] = text(QStringLiteral("VantoX_client_") + version);
    record["email"] = text(email);
    record["function"] = text(name);
    // Without cached address information the keys stay in the record with empty strings, as the
    // e-mail does when no account is signed in.
    record["ip"] = text(ipInfo ? ipInfo->outIp.value_or(QString()) : QString());
    record["country"] = text(ipInfo ? ipInfo->countryCode.value_or(QString()) : QString());
    record["system_version"] = text(systemVersion);
    record["device_type"] = "windows";
    // The parameters are stored as a string of JSON, not as a nested object: {"error":"x"} becomes
    // "{\"error\":\"x\"}", and an event without parameters gets the text "null".
    record["body"] = boundedParams(std::move(params)).dump();
    co_return record;
}

QCoro::Task<QString> AnalyticsService::writeEventFile(EventLevel level, QString name,
                                                      EventParams params) {
    // The clock is read once, so the time in the record and the one in the file name agree.
    const QString time = eventTimeText(m_options.clock());
    const ordered_json record = co_await buildEventRecord(level, name, std::move(params), time);
    const QString cipher = encryptText(QString::fromStdString(record.dump()));
    // Checks the encrypted text, since that is what readEventFile measures. A larger file would be
    // written only to be set aside on the next pass.
    if (cipher.size() > maxEventFileBytes)
        throw FileError(QStringLiteral("the event %1 is larger than %2 bytes")
                            .arg(name)
                            .arg(maxEventFileBytes)
                            .toStdString());
    const QString path = QDir(reportsDir("pending")).filePath(eventFileName(time));
    writeTextFile(cipher, path);
    co_return path;
}

// One bad file makes the whole batch throw, which is why uploadBatch tries each file alone first.
QByteArray AnalyticsService::readEventBatch(const QStringList &files) const {
    ordered_json records = ordered_json::array();
    for (const QString &path : files)
        records.push_back(readEventFile(path));
    ordered_json body = ordered_json::object();
    body["data"] = std::move(records);
    return QByteArray::fromStdString(body.dump());
}

// Not atomic over the list: when a file fails, those before it have already moved and the rest
// stay at their source.
void AnalyticsService::moveEventFiles(const QStringList &files, const QString &folder) const {
    makePrivateFolders(folder);
    for (const QString &source : files) {
        const QString target = QDir(folder).filePath(QFileInfo(source).fileName());
        // A file of the same name in the target is an older copy of the same event time.
        if (QFile::exists(target))
            QFile::remove(target);
        // Qt's rename and copy both refuse to overwrite, hence the removal above. If the rename
        // fails, the file is copied and its source deleted; failing either step throws.
        if (QFile::rename(source, target))
            continue;
        if (!QFile::copy(source, target) || !QFile::remove(source))
            throw FileError(
                QStringLiteral("cannot move %1 into %2").arg(source, folder).toStdString());
    }
}

// Tries at most one request. Except for "later", every outcome means the batch's files have left
// processing, and uploadPendingEvents relies on that to make progress.
QCoro::Task<AnalyticsService::BatchOutcome> AnalyticsService::uploadBatch(QStringList batch) {
    // Files that cannot be read or decrypted go aside, so that they never block the queue.
    QStringList readable;
    for (const QString &path : batch) {
        try {
            (void)readEventFile(path);
            readable.append(path);
        } catch (const std::exception &error) {
            printDebugLog(QStringLiteral("event file set aside: ") +
                          QString::fromUtf8(error.what()));
            setAside({path});
        }
    }
    // All files of the batch were set aside, so nothing is left to send; "accepted" lets the pass
    // go on with the next batch.
    if (readable.isEmpty())
        co_return BatchOutcome::accepted;
    const QByteArray body = readEventBatch(readable);

    // The host comes from the signed-in account. Without an account, or with an empty host, the
    // files wait in processing.
    const auto &account = UserStore::instance().currentAccount().value();
    const std::optional<QString> host = account ? account->text("uEvent") : std::nullopt;
    if (!host || host->isEmpty())
        co_return BatchOutcome::later;

    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(*host);
    url.setPort(m_options.reportPort);
    url.setPath(QStringLiteral("/vantox/upload"));
    if (!url.isValid())
        co_return BatchOutcome::later;

    const int status = co_await postEventBatch(url, body);
    // The files move only after a 2xx answer. If the app ends between the answer and the move,
    // they are still in processing and are sent again, so the host can receive an event twice.
    if (status >= 200 && status <= 299) {
        moveEventFiles(readable, reportsDir("finished"));
        co_return BatchOutcome::accepted;
    }
    if (isRefusalForGood(status)) {
        writeInfoLog(QStringLiteral("event batch refused with %1: %2 events set aside")
                         .arg(status)
                         .arg(readable.size()));
        setAside(readable);
        co_return BatchOutcome::refusedForGood;
    }
    writeInfoLog(
        QStringLiteral("event batch not taken (status %1): %2 events kept for a later pass")
            .arg(status)
            .arg(readable.size()));
    co_return BatchOutcome::later;
}

// Without a token nothing is moved or sent, and events collect in pending until a pass runs with
// one.
QCoro::Task<> AnalyticsService::uploadPendingEvents() {
    if (currentToken().isEmpty())
        co_return;
    // Files left by an earlier pass are still in processing; the new ones join them, and the
    // listing by name puts the older events first.
    const QString processing = reportsDir("processing");
    const QStringList pending = listFiles(reportsDir("pending"));
    if (!pending.isEmpty())
        moveEventFiles(pending, processing);
    // The folder is listed anew each turn. The loop ends because a batch either leaves the folder
    // or stops the pass.
    while (true) {
        const QStringList files = listFiles(processing);
        if (files.isEmpty())
            co_return;
        // A batch the report host may take later stays in processing for a later pass; sending
        // it again at once would hold the event lock for as long as the host refuses. One it
        // refuses for good has gone aside, and the pass goes on with the next.
        const BatchOutcome outcome = co_await uploadBatch(files.mid(0, kBatchSize));
        if (outcome == BatchOutcome::later)
            co_return;
    }
}

// Does not take the lock itself; the event it starts takes it.
QCoro::Task<> AnalyticsService::logFirstOpenEvent() {
    if (!preferenceStore().readBoolPreference(preferencekey::firstOpenApp))
        co_return;
    const QString deviceId = co_await getDeviceCode();
    // Starts the event without waiting, so the preference is cleared even if writing or uploading
    // fails. If getDeviceCode throws, this point is not reached and the preference stays true for
    // another try.
    logAppInstalledEvent(deviceId);
    co_await savePreference(QString::fromLatin1(preferencekey::firstOpenApp.name), false);
}

// The returned task is dropped on purpose: a QCoro task starts at once and keeps running without
// an owner. The part up to its first suspension runs inside this call.
void logEvent(const QString &name, const EventParams &params, EventLevel level) {
    runDetached(name, params, level);
}

void logAppInstalledEvent(const QString &deviceId) {
    ordered_json params = ordered_json::object();
    params["deviceId"] = text(deviceId);
    logEvent(QStringLiteral("App_Installed"), params);
}

void logLoginSuccessEvent(LoginType loginType, const QString &startDate) {
    ordered_json params = ordered_json::object();
    params["loginType"] = text(memberName(loginType));
    params["startDate"] = text(startDate);
    logEvent(QStringLiteral("Login_success"), params);
}

void logLoginErrorEvent(LoginType loginType, const QString &errorMsg, const QString &startDate,
                        const std::optional<QString> &email) {
    ordered_json params = ordered_json::object();
    params["loginType"] = text(memberName(loginType));
    params["errorMsg"] = text(errorMsg);
    params["startDate"] = text(startDate);
    // Only the password sign-in knows an e-mail; the others send null.
    params["email"] = email ? ordered_json(text(*email)) : ordered_json(nullptr);
    logEvent(QStringLiteral("Login_error"), params);
}

void logConnectClickEvent(ConnectType connectType, const std::optional<QString> &locationNodeCode) {
    ordered_json params = ordered_json::object();
    params["connectType"] = text(memberName(connectType));
    if (locationNodeCode)
        params["QNodeCode"] = text(*locationNodeCode);
    logEvent(QStringLiteral("Connect_click"), params);
}

// The explicit std::optional<QString> also selects the other overload, so this call does not
// recurse.
void logConnectClickEvent(ConnectType connectType, const std::optional<DropOffPoint> &location) {
    logConnectClickEvent(connectType,
                         location ? std::optional<QString>(location->QNodeCode.value_or(QString()))
                                  : std::nullopt);
}

// Sent at level error, unlike logLoginErrorEvent, which keeps the default info.
void logConnectFailedEvent(const QString &error) {
    ordered_json params = ordered_json::object();
    params["error"] = text(error);
    logEvent(QStringLiteral("Connect_failed"), params, EventLevel::error);
}

void startFirstOpenEvent() {
    runFirstOpenDetached();
}

} // namespace app::signedin
