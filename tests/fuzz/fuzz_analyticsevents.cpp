// Analytics event files: a file found in the upload queue, as the next upload pass takes it, and an
// event the client writes, read back. The first byte chooses: bit 0 a written event (the rest cut
// at NUL bytes: the event's name, then parameter keys and values; bit 2 its level) or a queued
// file (the rest its content; bit 1 encrypted here first, as the client writes its files).
//
// A pass keeps a file it can read for the report host and sets aside one it cannot; it never loses
// one, never changes one, and reads exactly what the file's cipher and JSON hold. An event the
// client wrote reads back as the record it wrote, and is never set aside.

#include "tests/fuzz/fuzzsupport.h"

#include "app/api/models/records.h"
#include "app/frame/preferencestore.h"
#include "app/signedin/analytics.h"
#include "tests/fakes/awaittask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <qcoro/qcorotask.h>

namespace {

using app::signedin::AnalyticsService;
using nlohmann::ordered_json;

const QString queuedName = QStringLiteral("2026-03-01T08-15-30.123456Z.event");

QByteArray fileBytes(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeBytes(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fuzz::fail("cannot write the queued file");
}

// Base64 as the files hold it: the standard alphabet, whole quads, "=" only as the last one or two.
bool isStandardBase64(const QByteArray &text) {
    if (text.size() % 4 != 0)
        return false;
    qsizetype end = text.size();
    for (int padding = 0; padding < 2 && end > 0 && text.at(end - 1) == '='; ++padding)
        --end;
    for (qsizetype i = 0; i < end; ++i) {
        const char c = text.at(i);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/'))
            return false;
    }
    return true;
}

// The record an event file holds, decrypted here with the configured key; none when the file is
// no Base64 of an encrypted JSON object.
std::optional<ordered_json> heldRecord(const QByteArray &content) {
    if (!isStandardBase64(content))
        return std::nullopt;
    const std::optional<QByteArray> plain = fuzz::referenceDecrypt(
        QByteArray::fromBase64(content), fuzz::configuredKey(), fuzz::configuredIv());
    if (!plain)
        return std::nullopt;
    const std::string text = QString::fromUtf8(*plain).toStdString();
    std::optional<ordered_json> record = app::parseBoundedJson(text);
    if (!record || !record->is_object())
        return std::nullopt;
    return record;
}

// The batch body of one file, as the pass would send it.
ordered_json batchRecord(AnalyticsService &service, const QString &path) {
    QByteArray body;
    try {
        body = service.readEventBatch({path});
    } catch (const std::exception &error) {
        fuzz::fail(std::string("a kept event file cannot be read: ") + error.what());
    }
    const ordered_json batch = ordered_json::parse(body.toStdString(), nullptr, false);
    if (!batch.is_object() || !batch.contains("data") || !batch["data"].is_array() ||
        batch["data"].size() != 1)
        fuzz::fail("the batch of one file is not {\"data\": [record]}");
    return batch["data"][0];
}

void runPass(AnalyticsService &service) {
    try {
        fakes::awaitDone(service.uploadPendingEvents());
    } catch (const std::exception &error) {
        fuzz::fail(std::string("an upload pass failed: ") + error.what());
    }
}

void checkQueuedFile(AnalyticsService &service, const QByteArray &content) {
    const QString processing = fakes::awaitTask(service.processingReportsDir());
    const QString damaged = fakes::awaitTask(service.damagedReportsDir());
    writeBytes(QDir(processing).filePath(queuedName), content);
    runPass(service);

    const QString kept = QDir(processing).filePath(queuedName);
    const QString setAside = QDir(damaged).filePath(queuedName);
    if (QFile::exists(kept) == QFile::exists(setAside))
        fuzz::fail("the queued file was lost or doubled by the pass");
    const QString now = QFile::exists(kept) ? kept : setAside;
    if (fileBytes(now) != content)
        fuzz::fail("the pass changed the queued file");

    const std::optional<ordered_json> expected = heldRecord(content);
    if (QFile::exists(setAside)) {
        if (expected)
            fuzz::fail("a readable event file was set aside");
        return;
    }
    if (!expected)
        fuzz::fail("an event file that holds no record was kept for the report host");
    if (batchRecord(service, kept) != *expected)
        fuzz::fail("the batch does not carry the record the file holds");
}

void checkWrittenEvent(AnalyticsService &service, const QList<QByteArray> &parts, bool error) {
    const QString name = QString::fromUtf8(parts.first());
    ordered_json params = nullptr;
    for (qsizetype i = 1; i + 1 < parts.size(); i += 2)
        params[QString::fromUtf8(parts.at(i)).toStdString()] =
            QString::fromUtf8(parts.at(i + 1)).toStdString();
    const auto level = error ? app::signedin::EventLevel::error : app::signedin::EventLevel::info;

    const QString path = fakes::awaitTask(service.writeEventFile(level, name, params));
    const ordered_json record = batchRecord(service, path);
    static const std::vector<std::string> keys{
        "level", "time",    "server_name",    "version",     "email", "function",
        "ip",    "country", "system_version", "device_type", "body"};
    std::vector<std::string> found;
    for (const auto &item : record.items()) {
        found.push_back(item.key());
        if (!item.value().is_string())
            fuzz::fail("the event record's " + item.key() + " is not a text");
    }
    if (found != keys)
        fuzz::fail("the event record does not hold its keys in order");
    if (record["function"] != name.toStdString() || record["body"] != params.dump() ||
        record["level"] != app::signedin::eventLevelName(level).toStdString())
        fuzz::fail("the event record does not carry the event that was written");
    const QString time = QString::fromStdString(record["time"].get<std::string>());
    if (QFileInfo(path).fileName() != app::signedin::eventFileName(time))
        fuzz::fail("the event file is not named after its time");
    if (heldRecord(fileBytes(path)) != record)
        fuzz::fail("the event file is not the encryption of its record");

    runPass(service);
    const QString queued =
        QDir(fakes::awaitTask(service.processingReportsDir())).filePath(QFileInfo(path).fileName());
    if (!QFile::exists(queued))
        fuzz::fail("an event the client wrote was not kept for the report host");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::setUpProcess(argc, argv);
    // A token, so that a pass runs, and no report host, so that it stops before any request.
    fuzz::signInAccount();
    fakes::awaitDone(app::loadPreferenceStore());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    AnalyticsService &service = AnalyticsService::instance();
    QDir(QFileInfo(fakes::awaitTask(service.pendingReportsDir())).path()).removeRecursively();
    const QByteArray rest = fuzz::bytesOf(data + 1, size - 1).toByteArray();
    if (data[0] & 1) {
        checkWrittenEvent(service, fuzz::splitInput(rest, '\0', 9), (data[0] & 4) != 0);
        return 0;
    }
    const QByteArray content =
        (data[0] & 2)
            ? fuzz::referenceEncrypt(rest, fuzz::configuredKey(), fuzz::configuredIv()).toBase64()
            : rest;
    checkQueuedFile(service, content);
    return 0;
}
