/*
 * Drives the analytics service from writing an event to its upload, against a local HTTPS event
 * host and the backend fixture. An event becomes an encrypted file in the pending folder, moves to
 * processing when a pass takes it, and ends in finished when the host accepts it or in damaged
 * when it is unusable or refused for good. The tests follow that path by listing the folders and
 * reading what the host received. The service, the host and the fake clock are shared by all the
 * tests, so cleanup has to empty the queue, reset the host and sign out after each one.
 */
#include "app/api/models/records.h"
#include "app/frame/aeshelpers.h"
#include "app/frame/appfiles.h"
#include "app/frame/appidentity.h"
#include "app/frame/preferencestore.h"
#include "app/frame/userstore.h"
#include "app/signedin/analytics.h"

#include "vendor-sim/backend/eventhost.h"

#include "tests/api/backendfixture.h"
#include "tests/fakes/awaittask.h"
#include "tests/fakes/filemode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <set>

using app::signedin::AnalyticsService;
using app::signedin::EventLevel;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Waits for a task without a result and rethrows its error.
void run(QCoro::Task<> task) {
    fakes::awaitDone(std::move(task));
}

// 2026-03-01T08:15:30.123456Z, advanced by one millisecond on every reading.
std::chrono::system_clock::time_point &fakeNow() {
    static std::chrono::system_clock::time_point now{std::chrono::microseconds(1772352930123456)};
    return now;
}

// Returns the time before advancing it, so the first reading after a reset is exactly the time
// set. As no two readings are equal, events get distinct times and file names, and sorting by name
// gives the order of writing.
std::chrono::system_clock::time_point tick() {
    const auto current = fakeNow();
    fakeNow() += 1ms;
    return current;
}

// Sorted by name, which for event files is oldest first. A folder that does not exist gives an
// empty list, so tests can ask about folders that no pass has created yet.
QStringList fileNames(const QString &folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

QStringList filePaths(const QString &folder) {
    QStringList paths;
    for (const QString &name : fileNames(folder))
        paths.append(QDir(folder).filePath(name));
    return paths;
}

// Gives a JSON null when the file cannot be opened. Text that does not decrypt to JSON makes parse
// throw instead.
ordered_json decryptEventFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return ordered_json::parse(
        app::decryptStoredText(QString::fromLatin1(file.readAll())).toStdString());
}

// A value that is no string becomes an empty text, so a wrong type shows up as a failed comparison
// and not as an exception.
QString textOf(const ordered_json &value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// The ordered object keeps the keys as they were given, which matters where a test compares the
// serialised body as text.
ordered_json params(std::initializer_list<std::pair<const char *, const char *>> pairs) {
    ordered_json object = ordered_json::object();
    for (const auto &[key, value] : pairs)
        object[key] = value;
    return object;
}

} // namespace

class TestAnalytics : public QObject {
    Q_OBJECT

private:
    AnalyticsService &service() { return AnalyticsService::instance(); }
    // An empty name gives the root of all the report folders, which is what cleanup removes.
    QString folder(const char *name) const {
        return QDir(m_cache.path()).filePath(QStringLiteral("reports/") + QLatin1String(name));
    }
    // Signs in through the backend, then stores a changed copy of the account whose uEvent text
    // names the host for reports. With nullopt that text is left as the sign-in gave it.
    void signIn(std::optional<QString> reportHost) {
        BackendFixture::instance().signInDemoAccount();
        auto account = *app::UserStore::instance().currentAccount().value();
        if (reportHost)
            account.setText("uEvent", *reportHost);
        app::UserStore::instance().currentAccount() = account;
    }
    QString demoToken() const { return QString::fromLatin1(vendorsim::BackendServer::demoToken); }
    // Writes the files without starting an upload pass, so a test can build up a queue even while
    // signed in.
    void writeEvents(int count) {
        for (int i = 0; i < count; ++i)
            fakes::awaitTask(service().writeEventFile(EventLevel::info,
                                                      QStringLiteral("Connect_click"),
                                                      params({{"connectType", "smart"}})));
    }

    QTemporaryDir m_cache;
    std::unique_ptr<vendorsim::EventHost> m_host;

private Q_SLOTS:
    void initTestCase() {
        BackendFixture &fixture = BackendFixture::instance();
        QCoro::waitFor(app::loadPreferenceStore());
        vendorsim::HttpsEndpoint::Options options;
        options.certificatePath = fixture.dataPath(QStringLiteral("trusted/server.pem"));
        options.privateKeyPath = fixture.dataPath(QStringLiteral("trusted/server.key"));
        // The host checks tokens against the accounts of the backend fixture, so a test must sign
        // in there before its uploads are accepted.
        m_host = std::make_unique<vendorsim::EventHost>(options, [](const QString &token) {
            return BackendFixture::instance().server().accountForToken(token) != nullptr;
        });
        QVERIFY2(m_host->listen(), qPrintable(m_host->errorString()));
        // These options stay in the single service instance for the whole run. A test that changes
        // them has to put them back.
        AnalyticsService::Options serviceOptions;
        serviceOptions.cacheDirectory = m_cache.path();
        serviceOptions.reportPort = m_host->port();
        serviceOptions.clock = tick;
        service().setOptions(serviceOptions);
    }

    // The tests count files, requests and batches from zero, and some leave a fault set on the
    // host or an account signed in. Without this step those would carry over into the next test.
    void cleanup() {
        QDir(folder("")).removeRecursively();
        m_host->clear();
        app::UserStore::instance().currentAccount() = std::nullopt;
        BackendFixture::instance().clearLog();
    }

    void signedOutEventIsWrittenEncryptedAndStaysPending() {
        // The ip and country fields of the event are expected to come from this cached entry, so
        // it must be stored before the event is logged.
        const QString cachedIp = QString::fromStdString(
            app::toJson(app::OutboundIpInfo{QStringLiteral("203.0.113.7"), QStringLiteral("JP"),
                                            std::nullopt})
                .dump());
        QVERIFY(QCoro::waitFor(app::savePreference(QStringLiteral("ipInfo"), cachedIp)));
        // Earlier tests may have advanced the clock; the file name and the time below are compared
        // exactly.
        fakeNow() =
            std::chrono::system_clock::time_point{std::chrono::microseconds(1772352930123456)};

        run(service().logEvent(QStringLiteral("Connect_failed"), params({{"error", "连接失败"}}),
                               EventLevel::error));

        // The file name carries the same time as the record, with hyphens for the colons: 08:15:30
        // becomes 08-15-30.
        QCOMPARE(fileNames(folder("pending")), QStringList{"2026-03-01T08-15-30.123456Z.event"});
        const QString path =
            QDir(folder("pending")).filePath(fileNames(folder("pending")).value(0));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(app::isStrictBase64(content));
        QCOMPARE(fakes::unixMode(path), 0600);
        QCOMPARE(fakes::unixMode(folder("pending")), 0700);
        const QString version = QCoro::waitFor(app::appVersion());
        const QString system = QCoro::waitFor(app::getSystemVersion());
        // Compared as text, so the order of the keys counts as well. The body is a string that
        // itself holds JSON, hence the second level of escaping.
        const QString expected =
            QStringLiteral(
                "{\"level\":\"error\",\"time\":\"2026-03-01T08:15:30.123456Z\","
                "\"server_name\":\"VantoX-Qor-Client\",\"version\":\"VantoX_client_%1\","
                "\"email\":\"\",\"function\":\"Connect_failed\",\"ip\":\"203.0.113.7\","
                "\"country\":\"JP\",\"system_version\":\"%2\",\"device_type\":\"windows\","
                "\"body\":\"{\\\"error\\\":\\\"连接失败\\\"}\"}")
                .arg(version, system);
        QCOMPARE(app::decryptStoredText(QString::fromLatin1(content)), expected);
        QVERIFY(m_host->journal().isEmpty());
        // cleanup does not touch the preferences, so the cached address is removed here to keep it
        // out of later tests.
        QVERIFY(QCoro::waitFor(app::removeStoredKey(QStringLiteral("ipInfo"))));
    }

    void aLoginErrorWithoutAnEmailSendsNull() {
        app::signedin::logLoginErrorEvent(app::LoginType::H5, QStringLiteral("host or path error"),
                                          QStringLiteral("2026-03-01 08:15:30.123"), std::nullopt);
        // The event is logged without a task being awaited here, so the test polls until the file
        // appears.
        QTRY_COMPARE(fileNames(folder("pending")).size(), 1);
        const ordered_json record = decryptEventFile(
            QDir(folder("pending")).filePath(fileNames(folder("pending")).first()));
        // The body needs a parse of its own because the record stores it as a string. A missing
        // email must appear in it as null and not be left out.
        const ordered_json body = ordered_json::parse(record["body"].get<std::string>());
        QCOMPARE(QString::fromStdString(body.dump()),
                 QStringLiteral(R"({"loginType":"H5","errorMsg":"host or path error",)"
                                R"("startDate":"2026-03-01 08:15:30.123","email":null})"));
    }

    // The 22 waiting events and the login error make 23, which must go out as batches of 10, 10
    // and 3 within a single pass.
    void queueIsUploadedInBatchesOfTen() {
        signIn(QStringLiteral("127.0.0.1"));
        writeEvents(22);
        app::signedin::logLoginErrorEvent(app::LoginType::account, QStringLiteral("密码错误"),
                                          QStringLiteral("2026-03-01"),
                                          QStringLiteral("zoë@exämple.test"));
        QTRY_COMPARE(fileNames(folder("finished")).size(), 23);
        QCOMPARE(fakes::unixMode(folder("finished")), 0700);

        QCOMPARE(m_host->journal().size(), 3);
        QCOMPARE(m_host->batches().size(), 3);
        QCOMPARE(int(m_host->batches()[0].size()), 10);
        QCOMPARE(int(m_host->batches()[1].size()), 10);
        QCOMPARE(int(m_host->batches()[2].size()), 3);
        // Oldest first across the batches; the new event is the last record.
        std::string previous;
        for (const ordered_json &batch : m_host->batches()) {
            for (const ordered_json &record : batch) {
                // Comparing the times as strings works because they all have the same fixed-width
                // form, with the largest unit first. The empty start value sorts before any of
                // them.
                QVERIFY(record["time"].get<std::string>() > previous);
                previous = record["time"].get<std::string>();
            }
        }
        QCOMPARE(textOf(m_host->batches()[2][2]["function"]), QString::fromUtf8("Login_error"));
        // The record's email is that of the signed-in account; the address typed at the failed
        // login differs from it.
        QCOMPARE(textOf(m_host->batches()[2][2]["email"]),
                 QString::fromUtf8(vendorsim::BackendServer::demoEmail));
        for (const vendorsim::JournalEntry &request : m_host->journal()) {
            QCOMPARE(request.header("X-Vanto-Token").value_or(QByteArray()), demoToken().toUtf8());
            QCOMPARE(request.header("Content-Type").value_or(QByteArray()),
                     QByteArray("application/json"));
            QCOMPARE(
                qsizetype(request.header("Content-Length").value_or(QByteArray()).toLongLong()),
                request.body.size());
        }
        // The body holds the accented and Chinese texts as UTF-8, counted in bytes.
        const QByteArray last = m_host->journal().last().body;
        QVERIFY(last.contains("密码错误"));
        // In UTF-8 a Chinese character here takes three bytes but one UTF-16 unit, so the four
        // characters checked above are 12 bytes against 4. A length counted in characters would
        // therefore cut the body short.
        QVERIFY(last.size() > QString::fromUtf8(last).size());
        QVERIFY(fileNames(folder("pending")).isEmpty());
        QVERIFY(fileNames(folder("processing")).isEmpty());
    }

    void refusedBatchStaysAndGoesFirstNextTime() {
        signIn(QStringLiteral("127.0.0.1"));
        // The refusal applies to one request, so the second event's pass meets a host that accepts
        // again.
        vendorsim::Fault refusal;
        refusal.status = 503;
        refusal.times = 1;
        m_host->setFault(refusal);
        run(service().logEvent(QStringLiteral("Connect_click"),
                               params({{"connectType", "smart"}})));
        // One attempt, then the pass ends with the file kept for later.
        QCOMPARE(m_host->journal().size(), 1);
        QCOMPARE(fileNames(folder("processing")).size(), 1);
        QVERIFY(fileNames(folder("finished")).isEmpty());

        run(service().logEvent(QStringLiteral("Connect_failed"), params({{"error", "timeout"}}),
                               EventLevel::error));
        // The refused request is in the journal but does not count as a batch. The one accepted
        // batch holds the kept event first and the new one after it.
        QCOMPARE(m_host->batches().size(), 1);
        const ordered_json batch = m_host->batches()[0];
        QCOMPARE(int(batch.size()), 2);
        QCOMPARE(textOf(batch[0]["function"]), QString::fromUtf8("Connect_click"));
        QCOMPARE(textOf(batch[1]["function"]), QString::fromUtf8("Connect_failed"));
        QCOMPARE(textOf(batch[1]["level"]), QString::fromUtf8("error"));
        QCOMPARE(fileNames(folder("finished")).size(), 2);
    }

    void unreadableFileIsMovedAside() {
        signIn(QStringLiteral("127.0.0.1"));
        // Two kinds of unusable content: text that is not Base64, and text that decrypts well but
        // is no record. The names from the year 2000 sort before the new event, so the pass meets
        // both files first.
        app::writeTextFile(
            QStringLiteral("not Base64 at all"),
            QDir(folder("processing")).filePath("2000-01-01T00-00-00.000000Z.event"));
        app::writeTextFile(
            app::encryptText(QStringLiteral("no record")),
            QDir(folder("processing")).filePath("2000-01-01T00-00-01.000000Z.event"));
        run(service().logEvent(QStringLiteral("Connect_click"),
                               params({{"connectType", "location"}, {"QNodeCode", ""}})));

        QCOMPARE(fileNames(folder("damaged")), (QStringList{"2000-01-01T00-00-00.000000Z.event",
                                                            "2000-01-01T00-00-01.000000Z.event"}));
        // The unusable files must not hold up the good event, which goes out alone in its batch.
        QCOMPARE(m_host->batches().size(), 1);
        QCOMPARE(int(m_host->batches()[0].size()), 1);
        QCOMPARE(fileNames(folder("finished")).size(), 1);
        QVERIFY(fileNames(folder("processing")).isEmpty());
    }

    // The fault has no limit on its uses, so all 30 passes are refused. If a refused batch stayed
    // queued, later requests would carry the old events again and grow.
    void batchRefusedForGoodIsSetAsideAndLaterEventsStillGo() {
        signIn(QStringLiteral("127.0.0.1"));
        m_host->setFault(vendorsim::Fault::errorReply(413, QStringLiteral("ERR_TOO_LARGE"),
                                                      QStringLiteral("Request Entity Too Large")));
        std::set<std::string> sent;
        for (int i = 0; i < 30; ++i) {
            run(service().logEvent(QStringLiteral("Connect_failed"),
                                   params({{"error", "connect failed"}}), EventLevel::error));
            // Each pass sends the newest event once, and nothing piles up in processing.
            QCOMPARE(m_host->journal().size(), i + 1);
            const ordered_json body =
                ordered_json::parse(m_host->journal().last().body.toStdString());
            // Together with the set of times this shows that a pass sends just its own new event:
            // a resent one would raise the count or repeat a time.
            QCOMPARE(int(body["data"].size()), 1);
            const std::string time = body["data"][0]["time"].get<std::string>();
            QVERIFY(!sent.contains(time));
            sent.insert(time);
            QVERIFY(fileNames(folder("processing")).isEmpty());
        }
        QCOMPARE(fileNames(folder("damaged")).size(), 30);
        QVERIFY(BackendFixture::instance().logEntries().contains(
            QStringLiteral("event batch refused with 413: 1 events set aside")));

        // The host takes events again: the next one goes, the refused ones stay aside.
        m_host->clearFaults();
        run(service().logEvent(QStringLiteral("Connect_click"),
                               params({{"connectType", "smart"}})));
        QCOMPARE(m_host->batches().size(), 1);
        QCOMPARE(int(m_host->batches()[0].size()), 1);
        QCOMPARE(textOf(m_host->batches()[0][0]["function"]), QStringLiteral("Connect_click"));
        QCOMPARE(fileNames(folder("finished")).size(), 1);
        QCOMPARE(fileNames(folder("damaged")).size(), 30);
    }

    // A refusal that would meet the same batch again sets it aside. An expired token, a time-out,
    // a rate limit and server errors can pass, so those keep the files in processing.
    void refusalsThatMayPassLaterKeepTheBatch_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("setAside");
        QTest::newRow("400") << 400 << true;
        QTest::newRow("403") << 403 << true;
        QTest::newRow("413") << 413 << true;
        QTest::newRow("401, the token") << 401 << false;
        QTest::newRow("408, a time-out") << 408 << false;
        QTest::newRow("429, the rate limit") << 429 << false;
        QTest::newRow("500") << 500 << false;
        QTest::newRow("503") << 503 << false;
    }
    void refusalsThatMayPassLaterKeepTheBatch() {
        QFETCH(int, status);
        QFETCH(bool, setAside);
        signIn(QStringLiteral("127.0.0.1"));
        m_host->setFault(
            vendorsim::Fault::errorReply(status, QStringLiteral("ERR"), QStringLiteral("refused")));
        run(service().logEvent(QStringLiteral("Connect_click"),
                               params({{"connectType", "smart"}})));
        // Whichever way the file goes, the pass makes one attempt and does not retry by itself.
        QCOMPARE(m_host->journal().size(), 1);
        QCOMPARE(fileNames(folder("damaged")).size(), setAside ? 1 : 0);
        QCOMPARE(fileNames(folder("processing")).size(), setAside ? 0 : 1);
    }

    // Seven events are written in every row. A limit of 5 files keeps 5, room for 3 files' bytes
    // keeps 3, and limits above seven drop nothing.
    void queueKeepsItsNewestEventsWithinItsBounds_data() {
        QTest::addColumn<int>("maxFiles");
        QTest::addColumn<int>("maxFilesOfBytes");
        QTest::addColumn<int>("kept");
        QTest::newRow("files") << 5 << 1000 << 5;
        QTest::newRow("bytes") << 1000 << 3 << 3;
        QTest::newRow("within both") << 10 << 10 << 7;
    }
    void queueKeepsItsNewestEventsWithinItsBounds() {
        QFETCH(int, maxFiles);
        QFETCH(int, maxFilesOfBytes);
        QFETCH(int, kept);
        // Three events a pass took for upload, then signed out.
        writeEvents(3);
        // Puts the three oldest events in processing, so the bounds are tested over both folders
        // and not just over pending.
        service().moveEventFiles(filePaths(folder("pending")), folder("processing"));
        const qint64 eventBytes = QFileInfo(filePaths(folder("processing")).first()).size();
        const AnalyticsService::Options standard = service().options();
        AnalyticsService::Options bounded = standard;
        bounded.maxQueuedFiles = maxFiles;
        // The half event on top leaves slack for small differences in size without making room for
        // one more file: 3 gives room for 3.5 events.
        bounded.maxQueuedBytes = maxFilesOfBytes * eventBytes + eventBytes / 2;
        service().setOptions(bounded);
        QStringList written = fileNames(folder("processing"));
        for (int i = 0; i < 4; ++i) {
            run(service().logEvent(QStringLiteral("Connect_click"),
                                   params({{"connectType", "smart"}})));
            // The names sort by time, so the last pending file is the one just written. It is
            // noted at once because a later event may push it out.
            written.append(fileNames(folder("pending")).last());
        }
        // Restored before the checks, since a failing check leaves the function and the shared
        // service would keep the narrow bounds.
        service().setOptions(standard);

        QStringList queued = fileNames(folder("processing")) + fileNames(folder("pending"));
        queued.sort();
        // The oldest must go first: with 7 written and 5 kept, mid(2) leaves out the first two
        // names.
        QCOMPARE(queued, written.mid(written.size() - kept));
        // The log must mention a full queue exactly when something was dropped, so its absence is
        // compared with all seven being kept.
        QCOMPARE(BackendFixture::instance()
                     .logEntries()
                     .filter(QStringLiteral("analytics queue full: "))
                     .isEmpty(),
                 kept == written.size());
    }

    void longTextsAreCutToKeepTheFileWithinItsBound() {
        const QString path = fakes::awaitTask(
            service().writeEventFile(EventLevel::error, QStringLiteral("Connect_failed"),
                                     params({{"error", std::string(1'000'000, 'x').c_str()}})));
        // The bound applies to the file as stored, after encryption and Base64 have made the text
        // longer.
        QVERIFY(QFileInfo(path).size() <= AnalyticsService::maxEventFileBytes);
        const ordered_json body =
            ordered_json::parse(decryptEventFile(path)["body"].get<std::string>());
        QCOMPARE(qsizetype(body["error"].get<std::string>().size()),
                 AnalyticsService::maxEventTextChars);
    }

    // The large file is older than the new event and would lead the batch if it were taken. A
    // batch of one event shows that it was left out.
    void fileBeyondTheBoundIsSetAsideUnread() {
        ordered_json record = ordered_json::object();
        record["function"] = "Connect_failed";
        record["body"] = std::string(100'000, 'x');
        app::writeTextFile(
            app::encryptText(QString::fromStdString(record.dump())),
            QDir(folder("processing")).filePath("2000-01-01T00-00-00.000000Z.event"));
        signIn(QStringLiteral("127.0.0.1"));
        run(service().logEvent(QStringLiteral("Connect_click"),
                               params({{"connectType", "smart"}})));
        QCOMPARE(fileNames(folder("damaged")),
                 QStringList{QStringLiteral("2000-01-01T00-00-00.000000Z.event")});
        QCOMPARE(m_host->batches().size(), 1);
        QCOMPARE(int(m_host->batches()[0].size()), 1);
        QCOMPARE(textOf(m_host->batches()[0][0]["function"]), QStringLiteral("Connect_click"));
    }

    // Unlike a signed-out event, which stays in pending, this one is taken by a pass and moved on,
    // but without a host no request is made.
    void withoutReportHostFilesWaitInProcessing() {
        signIn(std::nullopt);
        run(service().logEvent(QStringLiteral("Connect_click"),
                               params({{"connectType", "smart"}})));
        QCOMPARE(fileNames(folder("processing")).size(), 1);
        QVERIFY(m_host->journal().isEmpty());
    }

    void eventsWaitForTheUploadBeforeThem() {
        signIn(QStringLiteral("127.0.0.1"));
        vendorsim::Fault slow;
        slow.delay = 400ms;
        slow.times = 1;
        m_host->setFault(slow);
        // The tasks start running when they are called, not when they are awaited, so both events
        // are under way before the first wait.
        auto first =
            service().logEvent(QStringLiteral("Connect_click"), params({{"connectType", "smart"}}));
        auto second = service().logEvent(QStringLiteral("Connect_failed"), params({{"error", "x"}}),
                                         EventLevel::error);
        QTRY_COMPARE(m_host->journal().size(), 1);
        // The second event is not even written while the first one's upload runs.
        QVERIFY(service().lock().isHeld());
        // The first file moves between the folders during its upload, so the three are added up:
        // one file in total means that the second is not written yet.
        QCOMPARE(fileNames(folder("pending")).size() + fileNames(folder("processing")).size() +
                     fileNames(folder("finished")).size(),
                 1);
        run(std::move(first));
        run(std::move(second));
        QCOMPARE(m_host->batches().size(), 2);
        QCOMPARE(textOf(m_host->batches()[0][0]["function"]), QString::fromUtf8("Connect_click"));
        QCOMPARE(textOf(m_host->batches()[1][0]["function"]), QString::fromUtf8("Connect_failed"));
    }

    void firstStartIsLoggedOnce() {
        // With the stored flag gone, the service takes the next call for a first start, whatever
        // earlier runs or tests left behind.
        QVERIFY(QCoro::waitFor(app::removeStoredKey(QStringLiteral("firstOpenApp"))));
        run(service().logFirstOpenEvent());
        QTRY_COMPARE(fileNames(folder("pending")).size(), 1);
        // The flag must now read false; this is what keeps the second call below from logging the
        // event again.
        QVERIFY(!app::preferenceStore().readBoolPreference(app::preferencekey::firstOpenApp));
        const ordered_json record =
            decryptEventFile(QDir(folder("pending")).filePath(fileNames(folder("pending"))[0]));
        QCOMPARE(textOf(record["function"]), QString::fromUtf8("App_Installed"));
        const QString deviceId = QCoro::waitFor(app::getDeviceCode());
        QCOMPARE(
            textOf(record["body"]),
            QString::fromStdString(ordered_json({{"deviceId", deviceId.toStdString()}}).dump()));

        run(service().logFirstOpenEvent());
        // That no event comes can be seen just by waiting a while; a file written after the call
        // returned would appear in this time.
        QTest::qWait(50);
        QCOMPARE(fileNames(folder("pending")).size(), 1);
    }
};

// Written out in place of the QTest macro because the environment has to be prepared before the
// application object exists. The test object is declared after the application and so is destroyed
// before it.
int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestAnalytics test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_analytics.moc"
